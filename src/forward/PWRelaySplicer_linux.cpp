/*
 * Moves bytes between sockets and pipes with Linux splice, without copying them into the process.
 * Acquire takes an empty pipe from a stock of up to StockLimit or opens a new non-blocking one and
 * resizes it; Release puts a pipe back while the stock has room, and Discard closes it.
 * PipeCapacity reports the smallest size any resized pipe got, so callers never count on more than
 * each pipe holds. Every transfer call returns bytes moved or -errno.
 */
#include "PWRelaySplicer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {
// Empty pipes kept for the next transfer; more are closed when given back.
const std::size_t StockLimit = 16;
const std::size_t DefaultPipeCapacity = 65536;

class LinuxSplicer : public PWRelaySplicer {
public:
    // Capacity starts at the default, and the first pipe's actual size replaces it whatever that
    // size is.
    explicit LinuxSplicer(std::size_t pipeSize) : WantedSize(pipeSize), Capacity(DefaultPipeCapacity) {}
    ~LinuxSplicer() override {
        for (PWRelayPipe &pipe : Stock)
            Discard(pipe);
    }

    bool Acquire(PWRelayPipe &pipe) override {
        if (!Stock.empty()) {
            pipe = Stock.back();
            Stock.pop_back();
            return true;
        }
        int ends[2];
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        pipe.ReadEnd = ends[0];
        pipe.WriteEnd = ends[1];
        Resize(pipe);
        return true;
    }

    void Release(PWRelayPipe &pipe) override {
        if (!pipe.IsOpen())
            return;
        // With StockLimit pipes already kept, a pipe given back is closed instead.
        if (Stock.size() < StockLimit) {
            Stock.push_back(pipe);
            // The caller's pipe is cleared so it no longer names descriptors that now belong to
            // the stock.
            pipe = PWRelayPipe();
        } else {
            Discard(pipe);
        }
    }

    void Discard(PWRelayPipe &pipe) override {
        if (pipe.ReadEnd >= 0)
            close(pipe.ReadEnd);
        if (pipe.WriteEnd >= 0)
            close(pipe.WriteEnd);
        pipe = PWRelayPipe();
    }

    std::size_t PipeCapacity() const override { return Capacity; }

    long In(int socket, PWRelayPipe &pipe, std::size_t max) override {
        const ssize_t moved = splice(socket, nullptr, pipe.WriteEnd, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        // A failure comes back as -errno, so EAGAIN from the non-blocking call shows as -EAGAIN.
        return moved >= 0 ? static_cast<long>(moved) : -errno;
    }

    long Out(PWRelayPipe &pipe, int socket, std::size_t max) override {
        const ssize_t moved = splice(pipe.ReadEnd, nullptr, socket, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        return moved >= 0 ? static_cast<long>(moved) : -errno;
    }

    long Put(PWRelayPipe &pipe, const char *data, std::size_t size) override {
        const ssize_t written = write(pipe.WriteEnd, data, size);
        return written >= 0 ? static_cast<long>(written) : -errno;
    }

    long Take(PWRelayPipe &pipe, char *buffer, std::size_t max) override {
        const ssize_t moved = read(pipe.ReadEnd, buffer, max);
        return moved >= 0 ? static_cast<long>(moved) : -errno;
    }

private:
    // A larger pipe moves more per call. The system may refuse (a per-user limit on pipe memory);
    // then the pipe keeps what it has, and no pipe is assumed to hold more than the smallest one.
    void Resize(PWRelayPipe &pipe) {
        // F_SETPIPE_SZ returns the size the pipe got, which the kernel may round; on refusal the
        // pipe's current size is asked for instead.
        const int size = fcntl(pipe.WriteEnd, F_SETPIPE_SZ, static_cast<int>(WantedSize));
        const int actual = size > 0 ? size : fcntl(pipe.WriteEnd, F_GETPIPE_SZ);
        // Example: the first pipe gets 1048576 bytes and sets Capacity to that; a later one
        // refused at 65536 lowers Capacity to 65536, and it never rises again.
        if (actual > 0 && (FirstPipe || static_cast<std::size_t>(actual) < Capacity))
            Capacity = static_cast<std::size_t>(actual);
        FirstPipe = false;
    }

    std::size_t WantedSize;
    std::size_t Capacity;
    bool FirstPipe = true;
    std::vector<PWRelayPipe> Stock;
};
} // namespace

std::unique_ptr<PWRelaySplicer> MakeSystemSplicer(std::size_t pipeSize) {
    return std::make_unique<LinuxSplicer>(pipeSize);
}
