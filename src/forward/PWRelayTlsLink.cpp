#include "PWRelayTlsLink.h"

#include "PWRelayTlsCalls.h"
#include "PWSmtpReply.h"
#include "PWTlsPeer.h"
#include "PWTlsSessionCache.h"
#include "PWTrustStore.h"

#include <asio/ssl/error.hpp>
#include <asio/write.hpp>
#include <openssl/err.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

namespace {
const char LineEnd[] = "\r\n";
// How long a STARTTLS server may stay silent before it is asked whether it expects TLS at once.
const std::chrono::seconds GreetingSilence{6};
// The port where mail servers expect TLS from the first byte (RFC 8314).
const uint16_t ImplicitTlsPort = 465;

// A handshake that met plain text where a TLS record should be: a server that speaks SMTP in the clear.
bool MetPlainText(const std::error_code &ec) {
    return ec.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_WRONG_VERSION_NUMBER;
}

// An address literal as EHLO takes it: the only name of this machine the server can check.
std::string AddressLiteral(const asio::ip::address &address) {
    if (address.is_v6())
        return "[IPv6:" + address.to_string() + "]";
    return "[" + address.to_string() + "]";
}
} // namespace

using PWRelayTlsCalls::TlsError;
using PWRelayTlsCalls::WantsSocket;

std::shared_ptr<asio::ssl::context> PWRelayTlsLink::MakeClientContext() {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
        throw std::runtime_error("TLS 1.2 is not available");
    PWTrustStore::LoadInto(context->native_handle());
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

PWRelayTlsLink::PWRelayTlsLink(asio::ip::tcp::socket &client, asio::ip::tcp::socket &server,
                               const PWRelayDestination &destination, PWSmtpDialogue &dialogue,
                               std::chrono::milliseconds openWait, PWRelayToken *token)
    : Client(client), Server(server), Destination(destination), Dialogue(dialogue), OpenWait(openWait),
      OpenTimer(server.get_executor()), GreetingTimer(server.get_executor()), Token(token) {
    if (!destination.Tls)
        return;
    Tls.reset(SSL_new(destination.Tls->native_handle()));
    if (!Tls || SSL_set_fd(Tls.get(), static_cast<int>(server.native_handle())) != 1)
        throw std::runtime_error("no TLS connection could be set up");
    // A record is written whole or waits for the socket; the rest of the buffer is offered again.
    SSL_set_mode(Tls.get(), SSL_MODE_ENABLE_PARTIAL_WRITE);
    SSL_set_options(Tls.get(), SSL_OP_ENABLE_KTLS); // silently in user space where the kernel has no offload
    // A record's header and body come in one read. The buffer stays one record large: a larger one
    // saved reads but cost more in moving partial records and in cache than it saved.
    SSL_set_read_ahead(Tls.get(), 1);
}

void PWRelayTlsLink::Stop() {
    Done = true;
    OpenTimer.cancel();
    GreetingTimer.cancel();
}

void PWRelayTlsLink::Start(const Keep &owner) {
    Guarded(owner, [&] {
        if (!Tls)
            return Refuse(owner, {"SecureNoTrustStore", ""});
        if (!PWTlsPeer::Expect(Tls.get(), Destination.Host))
            return Refuse(owner, {"SecureHandshakeFailed", "server name"});
        if (Destination.Sessions)
            Destination.Sessions->Prepare(Tls.get());
        OpenTimer.expires_after(OpenWait);
        OpenTimer.async_wait([this, owner](const std::error_code &ec) {
            if (!ec)
                Guarded(owner, [&] { Refuse(owner, {"SecureServerSilent", ""}); });
        });
        if (Destination.Security != PWUpstreamSecurity::StartTls)
            return Handshake(owner);
        GreetingTimer.expires_after(GreetingSilence);
        GreetingTimer.async_wait([this, owner](const std::error_code &ec) {
            if (!ec)
                Guarded(owner, [&] { GreetingSilent(owner); });
        });
        ReadReply(owner, &PWRelayTlsLink::Greeted);
    });
}

void PWRelayTlsLink::Refuse(const Keep &owner, PWTlsRefusal refusal) {
    Stop();
    owner->TlsRefused(refusal);
}

void PWRelayTlsLink::ReadReply(const Keep &owner, ReplyStep next) {
    std::size_t length = 0;
    switch (PWSmtpReply::First(Pending, length)) {
    case PWSmtpReply::Scan::Complete: {
        const std::string reply = Pending.substr(0, length);
        Pending.erase(0, length);
        return (this->*next)(owner, reply);
    }
    case PWSmtpReply::Scan::Malformed:
        return Refuse(owner, {"SecureNotSmtp", PWSmtpReply::FirstLine(Pending)});
    case PWSmtpReply::Scan::Incomplete:
        break;
    }
    Server.async_read_some(asio::buffer(Down), [this, owner, next](const std::error_code &ec, std::size_t size) {
        if (Probing)
            return; // cancelled for the handshake that asks whether the server speaks TLS
        Guarded(owner, [&] {
            if (ec)
                return Refuse(owner, {"SecureServerClosed", ec == asio::error::eof ? "" : ec.message()});
            Pending.append(Down.data(), size);
            ReadReply(owner, next);
        });
    });
}

void PWRelayTlsLink::Send(const Keep &owner, std::string line, ReplyStep next) {
    Outgoing = std::move(line);
    asio::async_write(Server, asio::buffer(Outgoing), [this, owner, next](const std::error_code &ec, std::size_t) {
        Guarded(owner, [&] {
            if (ec)
                return Refuse(owner, {"SecureServerClosed", ec.message()});
            ReadReply(owner, next);
        });
    });
}

std::string PWRelayTlsLink::EhloLine() const {
    std::error_code ec;
    const asio::ip::tcp::endpoint local = Server.local_endpoint(ec);
    return "EHLO " + (ec ? std::string("[127.0.0.1]") : AddressLiteral(local.address())) + LineEnd;
}

// Nothing yet from a STARTTLS server: one that expects TLS at once waits for our hello just as we wait
// for its greeting. The usual TLS port says so by itself; elsewhere a handshake asks.
void PWRelayTlsLink::GreetingSilent(const Keep &owner) {
    if (!Pending.empty() || !Greeting.empty()) // it spoke after all, just as the wait ran out
        return;
    if (Destination.Port == ImplicitTlsPort)
        return Refuse(owner, {"SecureExpectsTls", ""});
    Probing = true;
    std::error_code ignored;
    Server.cancel(ignored);
    Handshake(owner);
}

void PWRelayTlsLink::Greeted(const Keep &owner, const std::string &reply) {
    GreetingTimer.cancel();
    if (PWSmtpReply::Code(reply) != 220)
        return Refuse(owner, {"SecureServerRefused", PWSmtpReply::FirstLine(reply)});
    Greeting = reply;
    Send(owner, EhloLine(), &PWRelayTlsLink::Answered);
}

void PWRelayTlsLink::Answered(const Keep &owner, const std::string &reply) {
    if (PWSmtpReply::Code(reply) != 250)
        return Refuse(owner, {"SecureServerRefused", PWSmtpReply::FirstLine(reply)});
    if (!PWSmtpReply::Offers(reply, "STARTTLS"))
        return Refuse(owner, {"SecureNoStartTls", ""});
    Send(owner, std::string("STARTTLS") + LineEnd, &PWRelayTlsLink::StartTlsAnswered);
}

// Anything the server sent after its go-ahead came in the clear and could have been planted on the
// way: it must not be taken as part of the encrypted conversation.
void PWRelayTlsLink::StartTlsAnswered(const Keep &owner, const std::string &reply) {
    if (PWSmtpReply::Code(reply) != 220)
        return Refuse(owner, {"SecureServerRefused", PWSmtpReply::FirstLine(reply)});
    if (!Pending.empty())
        return Refuse(owner, {"SecureNotSmtp", PWSmtpReply::FirstLine(Pending)});
    Handshake(owner);
}

void PWRelayTlsLink::Handshake(const Keep &owner) {
    ERR_clear_error();
    const int result = SSL_connect(Tls.get());
    if (result == 1)
        return Handshaken(owner, {});
    const int error = SSL_get_error(Tls.get(), result);
    if (!WantsSocket(error))
        return Handshaken(owner, TlsError(error));
    AwaitServer(owner, error, [this, owner](const std::error_code &ec) {
        if (ec)
            return Handshaken(owner, ec);
        Handshake(owner);
    });
}

void PWRelayTlsLink::Handshaken(const Keep &owner, const std::error_code &ec) {
    if (Probing) // a TLS server answered, or a slow plain one greeted in the middle of our hello
        return Refuse(owner,
                      MetPlainText(ec) ? PWTlsRefusal{"SecureServerSilent", ""} : PWTlsRefusal{"SecureExpectsTls", ""});
    if (ec && MetPlainText(ec))
        return Refuse(owner, {"SecureSpeaksPlain", ""});
    if (ec) {
        if (Destination.Sessions)
            Destination.Sessions->Forget();
        std::string fault = PWTlsPeer::CertificateFault(Tls.get());
        if (!fault.empty())
            return Refuse(owner, {"SecureCertificateRejected", std::move(fault)});
        return Refuse(owner, {"SecureHandshakeFailed", ec.message()});
    }
    if (Destination.Security == PWUpstreamSecurity::Tls)
        return ReadSecureGreeting(owner);
    GreetClient(owner);
}

// The greeting of a TLS server, read through TLS and kept back like the STARTTLS server's.
void PWRelayTlsLink::ReadSecureGreeting(const Keep &owner) {
    ReadSecureReply(owner, &PWRelayTlsLink::SecureGreeted);
}

void PWRelayTlsLink::SecureGreeted(const Keep &owner, const std::string &reply) {
    if (PWSmtpReply::Code(reply) != 220)
        return Refuse(owner, {"SecureServerRefused", PWSmtpReply::FirstLine(reply)});
    // Whatever followed the greeting goes to the client with it; a route that signs in reads on first.
    Greeting = Token ? reply : reply + std::exchange(Pending, std::string());
    GreetClient(owner);
}

void PWRelayTlsLink::GreetClient(const Keep &owner) {
    OpenTimer.cancel();
    if (Token && !SignedIn)
        return SignIn(owner);
    Dialogue.FromServer(Greeting.data(), Greeting.size());
    asio::async_write(Client, asio::buffer(Greeting), [this, owner](const std::error_code &written, std::size_t) {
        Guarded(owner, [&] {
            if (written)
                return Finish(owner, written);
            if (Token)
                return FrontRead(owner);
            ClientToServer(owner);
            ServerToClient(owner);
        });
    });
}

// The client's end is passed on as the end of the server's sending half; replies keep coming until
// the server ends too.
void PWRelayTlsLink::ClientToServer(const Keep &owner) {
    Client.async_read_some(asio::buffer(Up), [this, owner](const std::error_code &ec, std::size_t size) {
        Guarded(owner, [&] {
            if (ec == asio::error::eof) {
                std::error_code ignored;
                Server.shutdown(asio::socket_base::shutdown_send, ignored);
                return;
            }
            if (ec)
                return Finish(owner, ec);
            Dialogue.FromClient(Up.data(), size);
            UpSize = size;
            UpSent = 0;
            SendUp(owner);
        });
    });
}

// Record by record into the server's socket until the client's bytes are all taken; a full socket
// is waited for, and the same rest offered again, as OpenSSL requires. Each record leaves at once:
// holding records back to fill segments (TCP_CORK) cost more in calls and cache than it saved.
void PWRelayTlsLink::SendUp(const Keep &owner) {
    while (UpSent < UpSize) {
        ERR_clear_error();
        std::size_t written = 0;
        const int result = SSL_write_ex(Tls.get(), Up.data() + UpSent, UpSize - UpSent, &written);
        if (result == 1) {
            UpSent += written;
            continue;
        }
        const int error = SSL_get_error(Tls.get(), result);
        if (!WantsSocket(error))
            return Finish(owner, TlsError(error));
        return AwaitServer(owner, error, [this, owner](const std::error_code &ec) {
            if (ec)
                return Finish(owner, ec);
            SendUp(owner);
        });
    }
    ClientToServer(owner);
}

// What has arrived is decrypted in one go, as much as the buffer holds, and handed to the client.
// The server's end (with or without its closing notice) ends the connection once what came before
// it has reached the client.
void PWRelayTlsLink::ServerToClient(const Keep &owner) {
    std::size_t size = 0;
    int error = SSL_ERROR_NONE;
    while (size < Down.size()) {
        ERR_clear_error();
        std::size_t read = 0;
        const int result = SSL_read_ex(Tls.get(), Down.data() + size, Down.size() - size, &read);
        if (result != 1) {
            error = SSL_get_error(Tls.get(), result);
            break;
        }
        size += read;
    }
    std::optional<std::error_code> end;
    if (error != SSL_ERROR_NONE && !WantsSocket(error)) {
        const std::error_code ec = TlsError(error);
        end = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ? std::error_code() : ec;
    }
    if (size > 0) {
        Dialogue.FromServer(Down.data(), size);
        return SendDown(owner, size, end);
    }
    if (end)
        return Finish(owner, *end);
    AwaitServer(owner, error, [this, owner](const std::error_code &ec) {
        if (ec)
            return Finish(owner, ec);
        ServerToClient(owner);
    });
}

// end: how the server's side ended after these bytes, if it did.
void PWRelayTlsLink::SendDown(const Keep &owner, std::size_t size, std::optional<std::error_code> end) {
    asio::async_write(Client, asio::buffer(Down.data(), size),
                      [this, owner, end](const std::error_code &sent, std::size_t) {
                          Guarded(owner, [&] {
                              if (sent)
                                  return Finish(owner, sent);
                              if (end)
                                  return Finish(owner, *end);
                              ServerToClient(owner);
                          });
                      });
}

void PWRelayTlsLink::Finish(const Keep &owner, const std::error_code &ec) {
    Stop();
    owner->TlsFinished(ec);
}
