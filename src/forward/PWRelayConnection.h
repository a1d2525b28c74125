#pragma once
#include "PWRelayContext.h"
#include "PWRelayDestination.h"
#include "PWRelayPump.h"
#include "PWRelayTlsLink.h"
#include "PWSmtpDialogue.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One accepted client connection: the peer check, the refusal lines, the connection to the
// destination it copied when it was accepted (and the routes after it), the two pumps, and the
// handlers' events in order. Until the server has spoken, every failure is the relay's to explain:
// the next route is tried, or the client gets a 421 with the reason. Once the server spoke, its bytes
// reach the client unchanged, and the dialogue read on the way tells how the delivery ended.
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
    void TlsSignedIn(const char *mechanism) override;
    void TlsSignInFailed(const PWTlsRefusal &failure) override;

private:
    enum class Refusal { None, Foreign, OtherUser, NoDestination, Loop };

    Refusal RefusalFor(const asio::ip::tcp::endpoint &peer);
    bool IsOwnListener(const asio::ip::tcp::endpoint &destination) const;
    // Logs what the refusal logs and writes the client its line.
    void Tell(Refusal refusal, const asio::ip::tcp::endpoint &peer);
    bool HandleConnect(const asio::ip::tcp::endpoint &peer);
    void Refuse(const std::string &line);
    // A route that signs in with OAuth: its token asked for now, or the client told why it cannot be (false).
    bool PrepareSignIn();
    void SignInProblem(PWRelayCredentials::Answer answer);
    void SignInRefused(const PWTlsRefusal &failure, const char *replyKey);
    // text with the route's profile in place of %1.
    std::string ProfileText(std::string text) const;
    void Connect();
    void ConnectTo(std::size_t candidate);
    void WaitForServer(std::chrono::steady_clock::duration wait, const char *status, const char *key);
    void StopWaitingForServer();
    void AwaitOpening();
    void AwaitServerBytes();
    void ServerReadable(std::error_code ec);
    bool ClientSpoke();
    void StartPumps();
    // No server session came about and nothing of the server reached the client: the client gets a
    // 421 with the reason, the log the same once, and the delivery ends.
    void NotReached(const char *status, const char *key, const std::string &detail = {});
    // After a route failed before its server spoke: the next one, if there is one (true).
    bool TryNextRoute();
    void Report(const std::string &line, bool reached, bool delivered, bool failed) const;
    void Told(PWSmtpDialogue::Outcome outcome, const std::string &reply);
    std::string Route() const;
    void Forward();
    void ForwardSecurely();
    void AwaitClientEnd(std::uint64_t movedSoFar);
    void End();
    void Unexpected(const std::string &message);
    template <class Work> void Guarded(Work &&work);

    PWRelayContext &Context;
    asio::ip::tcp::socket Client;
    asio::ip::tcp::socket Server;
    std::vector<std::shared_ptr<const PWRelayDestination>> Routes; // in the order they are tried
    std::size_t RouteIndex = 0;
    std::shared_ptr<const PWRelayDestination> Destination; // the route being tried
    std::vector<asio::ip::tcp::endpoint> Candidates;       // a host name's addresses, tried in order
    PWRelayPump Upstream;
    PWRelayPump Downstream;
    std::optional<asio::steady_timer> ClientEndTimer; // only once the server has ended first
    asio::steady_timer ServerTimer;                   // the server's connect and, in plain mode, greeting
    unsigned ServerTurn = 0;                          // which wait of ServerTimer counts
    std::error_code LastConnectError;                 // why the last address did not take the connection
    PWSmtpDialogue Dialogue;
    std::shared_ptr<PWRelayToken> Token;                  // only for a route that signs in with OAuth
    std::unique_ptr<PWRelayTlsLink> Secure;               // only for a secure destination, once connected
    std::vector<std::unique_ptr<PWRelayTlsLink>> Retired; // links of routes given up, kept for their pending work
    std::optional<uint32_t> PeerUser;                     // the peer's owner, once asked
    int RejectedMark = 0;
    bool Ended = false;
};
