#pragma once
#include "PWRelayCarrier.h"

#include <asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <system_error>

class PWRelayPump;

// Told when a pump's direction is over. Called on the relay thread, once per pump.
class PWRelayPumpOwner {
public:
    virtual ~PWRelayPumpOwner() = default;
    // ec clear: end-of-stream was passed on. Otherwise the socket error that ended the direction.
    virtual void PumpFinished(PWRelayPump &pump, const std::error_code &ec) = 0;
    // Something unexpected (out of memory, say) broke the pump.
    virtual void PumpFailed(PWRelayPump &pump, const std::string &message) = 0;
};

// One direction of a relayed connection, From to To. Both directions are the same class with the
// sockets swapped. It reads From only while its carrier is empty, so a slow reader on To holds back
// From and no more than one carrier's worth is ever in flight (backpressure). End-of-stream from
// From is passed on as a shutdown of To's sending half; the other direction keeps flowing.
// Sockets must be in non-blocking mode. Used only on the relay thread.
class PWRelayPump {
public:
    PWRelayPump(asio::ip::tcp::socket &from, asio::ip::tcp::socket &to, PWRelaySplicer *splicer,
                PWRelayBufferStock &buffers);

    enum Opening { ReadFirst, WaitFirst };
    // Starts moving bytes, trying the source at once or waiting for it first. owner is kept alive by
    // the pending waits and told when the direction ends.
    void Start(const std::shared_ptr<PWRelayPumpOwner> &owner, Opening opening);
    // Stops without telling the owner; waits still pending come back to nothing.
    void Stop() { Done = true; }
    bool Finished() const { return Done; }
    // Whether the bytes of this direction go through the kernel's zero-copy path.
    bool Splicing() const { return Carrier.Splicing(); }

private:
    using Keep = std::shared_ptr<PWRelayPumpOwner>;
    void Run(const Keep &owner);
    void Move(const Keep &owner);
    void WaitForSource(const Keep &owner);
    void Wait(asio::ip::tcp::socket &socket, asio::socket_base::wait_type type, const Keep &owner);
    void Yield(const Keep &owner);
    void Finish(const Keep &owner, const std::error_code &ec);

    asio::ip::tcp::socket &From;
    asio::ip::tcp::socket &To;
    PWRelayCarrier Carrier;
    bool SourceEnded = false;
    bool Done = false;
};
