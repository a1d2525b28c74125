#pragma once
#include <cstddef>
#include <memory>
#include <vector>

// Copy buffers for relay directions that cannot splice. A direction holds a buffer only while bytes
// are in flight, so idle connections cost none; a few empty ones are kept for reuse.
// Used only on the relay thread.
class PWRelayBufferStock {
public:
    explicit PWRelayBufferStock(std::size_t bufferSize);

    std::unique_ptr<char[]> Acquire();
    void Release(std::unique_ptr<char[]> buffer);
    std::size_t BufferSize() const { return Size; }

private:
    std::size_t Size;
    std::vector<std::unique_ptr<char[]>> Stock;
};
