#pragma once
#include <cstddef>
#include <memory>

// A kernel pipe that carries the bytes of one relay direction without copying them into the process.
struct PWRelayPipe {
    int ReadEnd = -1;
    int WriteEnd = -1;
    bool IsOpen() const { return ReadEnd >= 0; }
};

// Zero-copy transfer between sockets through pipes (Linux splice). Used only on the relay thread.
// Results of In and Out: bytes moved (> 0), 0 for end of stream (In only), or -errno; EAGAIN means
// "wait for the socket". Pipes come from a small stock so that idle connections hold none.
class PWRelaySplicer {
public:
    virtual ~PWRelaySplicer() = default;

    // An empty pipe; false when none can be had (for instance out of descriptors).
    virtual bool Acquire(PWRelayPipe &pipe) = 0;
    // Gives back an empty pipe for reuse.
    virtual void Release(PWRelayPipe &pipe) = 0;
    // Closes a pipe that may still hold bytes.
    virtual void Discard(PWRelayPipe &pipe) = 0;
    // How many bytes a pipe holds at most.
    virtual std::size_t PipeCapacity() const = 0;

    virtual long In(int socket, PWRelayPipe &pipe, std::size_t max) = 0;
    virtual long Out(PWRelayPipe &pipe, int socket, std::size_t max) = 0;
    // Writes bytes read elsewhere into a pipe.
    virtual long Put(PWRelayPipe &pipe, const char *data, std::size_t size) = 0;
    // Reads bytes back out of a pipe, for a switch to copying while the pipe holds some.
    virtual long Take(PWRelayPipe &pipe, char *buffer, std::size_t max) = 0;
};

// The system's splicer with pipes of about pipeSize bytes, or none where the system has no splice.
std::unique_ptr<PWRelaySplicer> MakeSystemSplicer(std::size_t pipeSize);
