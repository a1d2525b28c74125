// PWRelayTlsLink, the part that signs in with OAuth: commands and replies over TLS before relaying, and
// the client's side until its first command of mail.
#include "PWRelayTlsLink.h"

#include "PWRelayTlsCalls.h"
#include "PWSmtpReply.h"

#include <asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
// The client's lines before its mail are short; AUTH with an initial response is the longest (RFC 4954
// allows 12288 bytes). A client that sends more without a line end is no mail client.
const std::size_t FrontLineLimit = 16 * 1024;
const std::size_t FrontReadSize = 4096;
const char FrontLineTooLong[] = "500 5.5.2 Line too long\r\n";
} // namespace

using PWRelayTlsCalls::TlsError;
using PWRelayTlsCalls::WantsSocket;

// The server has this long for each answer before the link is given up as silent.
void PWRelayTlsLink::ArmServerWait(const Keep &owner) {
    OpenTimer.expires_after(OpenWait);
    OpenTimer.async_wait([this, owner](const std::error_code &ec) {
        if (!ec)
            Guarded(owner, [&] { Refuse(owner, {"SecureServerSilent", ""}); });
    });
}

// Writes line through TLS, then reads the server's reply into next.
void PWRelayTlsLink::SecureSend(const Keep &owner, std::string line, ReplyStep next) {
    Outgoing = std::move(line);
    UpSent = 0;
    ArmServerWait(owner);
    while (UpSent < Outgoing.size()) {
        ERR_clear_error();
        std::size_t written = 0;
        const int result = SSL_write_ex(Tls.get(), Outgoing.data() + UpSent, Outgoing.size() - UpSent, &written);
        if (result == 1) {
            UpSent += written;
            continue;
        }
        const int error = SSL_get_error(Tls.get(), result);
        if (!WantsSocket(error)) {
            const std::error_code ec = TlsError(error);
            return Refuse(owner, {"SecureServerClosed", ec == asio::error::eof ? "" : ec.message()});
        }
        std::string rest = Outgoing.substr(UpSent);
        return AwaitServer(owner, error, [this, owner, rest, next](const std::error_code &ec) {
            if (ec)
                return Refuse(owner, {"SecureServerClosed", ec.message()});
            SecureSend(owner, rest, next);
        });
    }
    // The line may hold a token: it is not kept longer than needed.
    std::fill(Outgoing.begin(), Outgoing.end(), '\0');
    Outgoing.clear();
    UpSent = 0;
    ReadSecureReply(owner, next);
}

void PWRelayTlsLink::ReadSecureReply(const Keep &owner, ReplyStep next) {
    for (;;) {
        std::size_t length = 0;
        switch (PWSmtpReply::First(Pending, length)) {
        case PWSmtpReply::Scan::Complete: {
            OpenTimer.cancel();
            const std::string reply = Pending.substr(0, length);
            Pending.erase(0, length);
            return (this->*next)(owner, reply);
        }
        case PWSmtpReply::Scan::Malformed:
            return Refuse(owner, {"SecureNotSmtp", PWSmtpReply::FirstLine(Pending)});
        case PWSmtpReply::Scan::Incomplete:
            break;
        }
        ERR_clear_error();
        std::size_t read = 0;
        const int result = SSL_read_ex(Tls.get(), Down.data(), Down.size(), &read);
        if (result == 1) {
            Pending.append(Down.data(), read);
            continue;
        }
        const int error = SSL_get_error(Tls.get(), result);
        if (!WantsSocket(error)) {
            const std::error_code ec = TlsError(error);
            return Refuse(owner, {"SecureServerClosed", ec == asio::error::eof ? "" : ec.message()});
        }
        return AwaitServer(owner, error, [this, owner, next](const std::error_code &ec) {
            if (ec)
                return Refuse(owner, {"SecureServerClosed", ec.message()});
            ReadSecureReply(owner, next);
        });
    }
}

void PWRelayTlsLink::SignIn(const Keep &owner) {
    SecureSend(owner, EhloLine(), &PWRelayTlsLink::SignInEhloAnswered);
}

// The token was asked for when the client came; by now it is usually there. Waiting for it is bounded
// by the token's own wait, not the server's.
void PWRelayTlsLink::SignInEhloAnswered(const Keep &owner, const std::string &reply) {
    if (PWSmtpReply::Code(reply) != 250)
        return Refuse(owner, {"SecureServerRefused", PWSmtpReply::FirstLine(reply)});
    Mechanism = PWUpstreamSignIn::Choose(reply);
    if (Mechanism == PWUpstreamSignIn::Mechanism::None)
        return FailSignIn(owner, {"OAuthNotOffered", ""});
    Token->Await([this, owner](const PWRelayToken::Grant &grant) { Guarded(owner, [&] { SendAuth(owner, grant); }); });
}

void PWRelayTlsLink::SendAuth(const Keep &owner, const PWRelayToken::Grant &grant) {
    Challenged = false;
    SecureSend(
        owner,
        PWUpstreamSignIn::AuthCommand(Mechanism, grant.User, grant.AccessToken, Destination.Host, Destination.Port),
        &PWRelayTlsLink::AuthAnswered);
}

// A refused token may only have expired early: one new token is tried on the same connection.
void PWRelayTlsLink::AuthAnswered(const Keep &owner, const std::string &reply) {
    const int code = PWSmtpReply::Code(reply);
    if (code == 235) {
        SignedIn = true;
        owner->TlsSignedIn(PWUpstreamSignIn::Name(Mechanism));
        return GreetClient(owner);
    }
    if (code == 334 && !std::exchange(Challenged, true))
        return SecureSend(owner, PWUpstreamSignIn::ErrorChallengeAnswer(Mechanism), &PWRelayTlsLink::AuthAnswered);
    if (std::exchange(Retried, true))
        return FailSignIn(owner, {"OAuthTokenRefused", PWSmtpReply::FirstLine(reply)});
    Token->Refused();
    Token->Await([this, owner](const PWRelayToken::Grant &grant) { Guarded(owner, [&] { SendAuth(owner, grant); }); });
}

void PWRelayTlsLink::FailSignIn(const Keep &owner, PWTlsRefusal failure) {
    Stop();
    owner->TlsSignInFailed(failure);
}

// One line of the client at a time; a reply (ours or the server's) reaches the client before the next
// line is taken.
void PWRelayTlsLink::FrontRead(const Keep &owner) {
    if (const std::size_t end = FrontIn.find('\n'); end != std::string::npos) {
        std::string line = FrontIn.substr(0, end + 1);
        PWClientAuthFront::Action action = Front.Line(line);
        if (action.Kind == PWClientAuthFront::Step::PassOn)
            return PassOn(owner, std::exchange(FrontIn, std::string()));
        // The line may be the client's credentials: gone from here before anything else happens.
        std::fill(FrontIn.begin(), FrontIn.begin() + std::ptrdiff_t(end + 1), '\0');
        FrontIn.erase(0, end + 1);
        std::fill(line.begin(), line.end(), '\0');
        if (action.Kind == PWClientAuthFront::Step::ToServer)
            return SecureSend(owner, std::move(action.Text), &PWRelayTlsLink::FrontServerAnswered);
        return FrontTell(owner, std::move(action.Text));
    }
    if (FrontIn.size() > FrontLineLimit)
        return FrontTell(owner, FrontLineTooLong);
    Client.async_read_some(asio::buffer(Up.data(), FrontReadSize),
                           [this, owner](const std::error_code &ec, std::size_t size) {
                               Guarded(owner, [&] {
                                   if (ec == asio::error::eof)
                                       return Finish(owner, {});
                                   if (ec)
                                       return Finish(owner, ec);
                                   FrontIn.append(Up.data(), size);
                                   std::fill(Up.begin(), Up.begin() + std::ptrdiff_t(size), '\0');
                                   FrontRead(owner);
                               });
                           });
}

void PWRelayTlsLink::FrontServerAnswered(const Keep &owner, const std::string &reply) {
    FrontTell(owner, Front.ServerReply(reply));
}

// A line too long ends the conversation once the client has been told.
void PWRelayTlsLink::FrontTell(const Keep &owner, std::string text) {
    FrontOut = std::move(text);
    asio::async_write(Client, asio::buffer(FrontOut), [this, owner](const std::error_code &written, std::size_t) {
        Guarded(owner, [&] {
            if (written)
                return Finish(owner, written);
            if (FrontOut == FrontLineTooLong)
                return Finish(owner, {});
            FrontRead(owner);
        });
    });
}

// The client's first command of mail and everything after it go to the server as they came, and the
// dialogue reads the delivery from here on, as on any relayed connection. What the server said
// unasked meanwhile goes to the client first.
void PWRelayTlsLink::PassOn(const Keep &owner, std::string rest) {
    Dialogue.FromClient(rest.data(), rest.size());
    std::memcpy(Up.data(), rest.data(), rest.size());
    UpSize = rest.size();
    UpSent = 0;
    if (Pending.empty()) {
        ServerToClient(owner);
    } else {
        const std::size_t size = std::min(Pending.size(), Down.size());
        std::memcpy(Down.data(), Pending.data(), size);
        Pending.clear();
        Dialogue.FromServer(Down.data(), size);
        SendDown(owner, size, std::nullopt);
    }
    if (!Done)
        SendUp(owner);
}
