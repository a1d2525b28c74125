#pragma once
#include "PWRelayCarrier.h"

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

class PWRelayPump;

// Told when a pump's direction is over. Called on the relay thread, once per pump.
class PWRelayPumpOwner {
public:
    virtual ~PWRelayPumpOwner() = default;
    // ec clear: the source ended and everything read from it was written on; the owner passes the
    // end on (PassOnEnd) or ends the connection. Otherwise the socket error that ended the direction.
    virtual void PumpFinished(PWRelayPump &pump, const std::error_code &ec) = 0;
    // Something unexpected (out of memory, say) broke the pump.
    virtual void PumpFailed(PWRelayPump &pump, const std::string &message) = 0;
};

// One direction of a relayed connection, From to To. Both directions are the same class with the
// sockets swapped.
//
// While nothing flows, the pump waits with a read of at most SmallRead bytes pending on From. What
// such a read brings in full is the start of a larger transfer and goes into the carrier, which
// takes the rest straight from the socket (zero-copy where it can); a shorter read is a line of
// conversation and is written on at once. Either way From is read only while To has taken what
// came before, so a slow reader on To holds back From and no more than one carrier's worth is ever
// in flight (backpressure). Sockets must be in non-blocking mode. Used only on the relay thread.
class PWRelayPump {
public:
    static constexpr std::size_t SmallRead = 512;
    // Shown every byte read from From, in order: (data, size) where the bytes passed through here,
    // (nullptr, size) where they went past unread (zero-copy). Called on the relay thread.
    using Watcher = std::function<void(const char *data, std::size_t size)>;

    PWRelayPump(asio::ip::tcp::socket &from, asio::ip::tcp::socket &to, PWRelaySplicer *splicer,
                PWRelayBufferStock &buffers);

    // Starts moving bytes. owner is kept alive by the pending operations and told when the
    // direction ends.
    void Start(const std::shared_ptr<PWRelayPumpOwner> &owner);
    // Stops without telling the owner; operations still pending come back to nothing.
    void Stop() { Done = true; }
    bool Finished() const { return Done; }
    // Shuts down To's sending half, so its peer sees the end of this direction.
    void PassOnEnd();
    // From now on, watcher sees what this direction moves.
    void Watch(Watcher watcher) { Watching = std::move(watcher); }
    // The watcher needs nothing more: once the carrier is next empty, the bytes go past unwatched, and
    // zero-copy with a splicer. May be called from the watcher.
    void Unwatch(PWRelaySplicer *splicer);
    // Bytes read from From so far.
    std::uint64_t Moved() const { return MovedBytes; }
    // Whether the bytes of this direction go through the kernel's zero-copy path.
    bool Splicing() const { return Carrier.Splicing(); }

private:
    using Keep = std::shared_ptr<PWRelayPumpOwner>;
    template <class Work> void Guarded(const Keep &owner, Work &&work);
    void Listen(const Keep &owner);
    void Heard(const Keep &owner, const std::error_code &ec, std::size_t size);
    void SendLine(const Keep &owner);
    void Move(const Keep &owner);
    void Resume(const Keep &owner);
    void WaitFor(asio::ip::tcp::socket &socket, asio::socket_base::wait_type what, const Keep &owner,
                 void (PWRelayPump::*next)(const Keep &));
    void WaitForSource(const Keep &owner);
    void WaitForRoom(const Keep &owner);
    void Yield(const Keep &owner);
    void Finish(const Keep &owner, const std::error_code &ec);
    void Show(const char *data, std::size_t size) const;

    asio::ip::tcp::socket &From;
    asio::ip::tcp::socket &To;
    PWRelayCarrier Carrier;
    Watcher Watching;
    bool Unwatched = false;
    PWRelaySplicer *SpliceWhenEmpty = nullptr;
    char Small[SmallRead];
    std::size_t LineBegin = 0; // a short read still being written on: Small[LineBegin, LineEnd)
    std::size_t LineEnd = 0;
    std::uint64_t MovedBytes = 0;
    bool Done = false;
};
