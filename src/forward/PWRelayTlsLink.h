#pragma once
#include "PWClientAuthFront.h"
#include "PWRelayDestination.h"
#include "PWRelayToken.h"
#include "PWSmtpDialogue.h"
#include "PWUpstreamSignIn.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

// Why no secure link to the server came about: a message key, and the detail where there is one
// (the server's reply, the certificate's fault).
struct PWTlsRefusal {
    const char *Key;
    std::string Detail;
};

// Told how a secure link went. Called on the relay thread, once: one of the three.
class PWRelayTlsOwner {
public:
    virtual ~PWRelayTlsOwner() = default;
    // The link could not be made. Nothing of the client's has been read, so nothing went out in the clear.
    virtual void TlsRefused(const PWTlsRefusal &refusal) = 0;
    // Relaying is over: ec clear when the server ended, else the error that ended it.
    virtual void TlsFinished(const std::error_code &ec) = 0;
    // Something unexpected (out of memory, say) broke the link.
    virtual void TlsFailed(const std::string &message) = 0;
    // Signed in to the server with the route's OAuth token (mechanism: its name). Relaying goes on.
    virtual void TlsSignedIn(const char *mechanism) = 0;
    // Signing in with the route's token could not be done (the server offers no OAuth mechanism, or
    // refused the token twice): the client is told, no other route is tried. Nothing of the client's
    // has been read; the server's reply, if any, is the detail.
    virtual void TlsSignInFailed(const PWTlsRefusal &failure) = 0;
};

// A relayed connection whose client speaks plain SMTP on this machine and whose server is reached
// over verified TLS. Opening, on a server socket that is connected:
//   STARTTLS:  read the greeting (kept back), EHLO, STARTTLS, handshake, then the client gets the
//              greeting and everything after goes through TLS unchanged;
//   TLS:       handshake at once, read the greeting (kept back), then the client gets the greeting
//              and everything after goes through TLS unchanged.
// A greeting other than 220 refuses the link, so the client hears why from us while the server's
// words have not reached it. A STARTTLS server that stays silent is asked for a TLS handshake: one
// that answers expects TLS from the first byte, and the refusal says so; a TLS destination that
// answers in plain text is refused with the hint to choose STARTTLS. Once relaying, the clear side
// of both directions is shown to the dialogue, which only reads it.
// The certificate must chain to the system's trust store and name the server (SNI sent for names);
// TLS 1.2 or later. The client is not read before the link is up, so its mail never leaves in the
// clear. Everything happens asynchronously on the relay thread; nothing here blocks.
// OpenSSL works on the server socket itself (non-blocking; the link waits for readiness when it asks),
// so records go to the kernel without a copy in between, several at a time are read in one call, and
// the kernel's TLS offload is used where the kernel has it.
// A route that signs in with OAuth (a token given) signs in before the client hears anything: once the
// greeting is in, EHLO and AUTH with the token (PWUpstreamSignIn), retried once with a new token after
// a refusal; then the client gets the greeting and its lines go through PWClientAuthFront until its
// first command of mail, after which everything goes through unchanged as above.
class PWRelayTlsLink {
public:
    PWRelayTlsLink(asio::ip::tcp::socket &client, asio::ip::tcp::socket &server, const PWRelayDestination &destination,
                   PWSmtpDialogue &dialogue, std::chrono::milliseconds openWait, PWRelayToken *token = nullptr);

    // owner is kept alive by the pending operations.
    void Start(const std::shared_ptr<PWRelayTlsOwner> &owner);
    // Stops without telling the owner; operations still pending come back to nothing.
    void Stop();

    // The client settings that secure destinations share: system trust store (SSL_CERT_FILE and
    // SSL_CERT_DIR honoured, read completely now), peer verification, TLS 1.2 at least. Reads the disk;
    // throws on failure.
    static std::shared_ptr<asio::ssl::context> MakeClientContext();

private:
    using Keep = std::shared_ptr<PWRelayTlsOwner>;
    using ReplyStep = void (PWRelayTlsLink::*)(const Keep &, const std::string &);
    template <class Work> void Guarded(const Keep &owner, Work &&work);
    void Refuse(const Keep &owner, PWTlsRefusal refusal);
    void ReadReply(const Keep &owner, ReplyStep next);
    void Send(const Keep &owner, std::string line, ReplyStep next);
    void Greeted(const Keep &owner, const std::string &reply);
    void Answered(const Keep &owner, const std::string &reply);
    void StartTlsAnswered(const Keep &owner, const std::string &reply);
    template <class Then> void AwaitServer(const Keep &owner, int wanted, Then then);
    void Handshake(const Keep &owner);
    void Handshaken(const Keep &owner, const std::error_code &ec);
    void GreetingSilent(const Keep &owner);
    void ReadSecureGreeting(const Keep &owner);
    void GreetClient(const Keep &owner);
    void ClientToServer(const Keep &owner);
    void SendUp(const Keep &owner);
    void ServerToClient(const Keep &owner);
    void SendDown(const Keep &owner, std::size_t size, std::optional<std::error_code> end);
    void Finish(const Keep &owner, const std::error_code &ec);
    std::string EhloLine() const;
    // Over TLS, before relaying (PWRelayTlsSignIn.cpp).
    void ArmServerWait(const Keep &owner);
    void SecureSend(const Keep &owner, std::string line, ReplyStep next);
    void ReadSecureReply(const Keep &owner, ReplyStep next);
    void SecureGreeted(const Keep &owner, const std::string &reply);
    void SignIn(const Keep &owner);
    void SignInEhloAnswered(const Keep &owner, const std::string &reply);
    void SendAuth(const Keep &owner, const PWRelayToken::Grant &grant);
    void AuthAnswered(const Keep &owner, const std::string &reply);
    void FailSignIn(const Keep &owner, PWTlsRefusal failure);
    void FrontRead(const Keep &owner);
    void FrontServerAnswered(const Keep &owner, const std::string &reply);
    void FrontTell(const Keep &owner, std::string text);
    void PassOn(const Keep &owner, std::string rest);

    asio::ip::tcp::socket &Client;
    asio::ip::tcp::socket &Server;
    const PWRelayDestination &Destination;
    PWSmtpDialogue &Dialogue;
    std::chrono::milliseconds OpenWait;
    struct SslFree {
        void operator()(SSL *ssl) const { SSL_free(ssl); }
    };
    std::unique_ptr<SSL, SslFree> Tls; // null without a trust store
    asio::steady_timer OpenTimer;
    asio::steady_timer GreetingTimer; // STARTTLS: a server silent this long is asked whether it speaks TLS
    std::string Pending;              // read from the server in the clear, not yet a whole reply
    std::string Greeting;             // the server's greeting, handed to the client once TLS is up
    std::string Outgoing;             // the command being written to the server
    std::array<char, 64 * 1024> Up;   // client to server
    std::size_t UpSize = 0;           // read from the client
    std::size_t UpSent = 0;           // of which taken by TLS
    std::array<char, 64 * 1024> Down; // server to client
    bool Probing = false;             // the silent server is being asked for a TLS handshake
    bool Done = false;
    // Signing in with OAuth: only with a token source.
    PWRelayToken *Token;
    PWUpstreamSignIn::Mechanism Mechanism = PWUpstreamSignIn::Mechanism::None;
    bool SignedIn = false;
    bool Retried = false;    // a new token was asked for after a refusal
    bool Challenged = false; // the server's error challenge was answered in this attempt
    PWClientAuthFront Front;
    std::string FrontIn;  // the client's lines not yet taken
    std::string FrontOut; // our answer or the server's reply on its way to the client
};

template <class Work> inline void PWRelayTlsLink::Guarded(const Keep &owner, Work &&work) {
    if (Done)
        return;
    try {
        work();
    } catch (const std::exception &failure) {
        if (Done)
            return;
        Stop();
        owner->TlsFailed(failure.what());
    }
}

// Goes on with then once the server's socket can do what OpenSSL asked for (SSL_ERROR_WANT_READ or
// SSL_ERROR_WANT_WRITE); then gets the wait's error, if any.
template <class Then> inline void PWRelayTlsLink::AwaitServer(const Keep &owner, int wanted, Then then) {
    Server.async_wait(wanted == SSL_ERROR_WANT_WRITE ? asio::socket_base::wait_write : asio::socket_base::wait_read,
                      [this, owner, then](const std::error_code &ec) { Guarded(owner, [&] { then(ec); }); });
}
