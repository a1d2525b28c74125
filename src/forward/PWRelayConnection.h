#pragma once
#include "PWRelayContext.h"
#include "PWRelayDestination.h"
#include "PWRelayPump.h"
#include "PWRelayTlsLink.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <optional>

#include <memory>
#include <string>
#include <vector>

// One accepted client connection: the peer check, the refusal lines, the connection to the
// destination it copied when it was accepted, the two pumps, and the handlers' events in order.
// Lives on the relay thread; owned by the context's connection set until it ends.
class PWRelayConnection : public PWRelayPumpOwner,
                          public PWRelayTlsOwner,
                          public std::enable_shared_from_this<PWRelayConnection> {
public:
    PWRelayConnection(PWRelayContext &context, asio::ip::tcp::socket client,
                      std::shared_ptr<const PWRelayDestination> destination);

    // Checks the peer and either refuses the client or starts the delivery.
    void Start(const asio::ip::tcp::endpoint &peer);
    // Ends the connection now, as a stop does: both sockets closed, the end reported.
    void Abort();
    // The io_context of the relay thread the connection lives on.
    asio::io_context &Io() const { return Context.Io; }

    void PumpFinished(PWRelayPump &pump, const std::error_code &ec) override;
    void PumpFailed(PWRelayPump &pump, const std::string &message) override;
    void TlsRefused(const PWTlsRefusal &refusal) override;
    void TlsFinished(const std::error_code &ec) override;
    void TlsFailed(const std::string &message) override;

private:
    enum class Refusal { None, Foreign, OtherUser, NoDestination, Loop };

    Refusal RefusalFor(const asio::ip::tcp::endpoint &peer);
    bool IsOwnListener(const asio::ip::tcp::endpoint &destination) const;
    // Logs what the refusal logs and writes the client its line.
    void Tell(Refusal refusal, const asio::ip::tcp::endpoint &peer);
    bool HandleConnect(const asio::ip::tcp::endpoint &peer);
    void Refuse(const std::string &line);
    void Connect();
    void ConnectTo(std::size_t candidate);
    void Forward();
    void ForwardSecurely();
    void AwaitClientEnd(std::uint64_t movedSoFar);
    void End();
    void Unexpected(const std::string &message);
    template <class Work> void Guarded(Work &&work);

    PWRelayContext &Context;
    asio::ip::tcp::socket Client;
    asio::ip::tcp::socket Server;
    std::shared_ptr<const PWRelayDestination> Destination;
    std::vector<asio::ip::tcp::endpoint> Candidates; // a host name's addresses, tried in order
    PWRelayPump Upstream;
    PWRelayPump Downstream;
    std::optional<asio::steady_timer> ClientEndTimer; // only once the server has ended first
    std::unique_ptr<PWRelayTlsLink> Secure;           // only for a secure destination, once connected
    std::optional<uint32_t> PeerUser;                 // the peer's owner, once asked
    int RejectedMark = 0;
    bool Ended = false;
};
