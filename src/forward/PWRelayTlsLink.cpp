#include "PWRelayTlsLink.h"

#include "PWSmtpReply.h"
#include "PWTlsPeer.h"
#include "PWTlsSessionCache.h"

#include <asio/write.hpp>
#include <openssl/ssl.h>

#include <exception>
#include <utility>

namespace {
const char LineEnd[] = "\r\n";

// An address literal as EHLO takes it: the only name of this machine the server can check.
std::string AddressLiteral(const asio::ip::address &address) {
    if (address.is_v6())
        return "[IPv6:" + address.to_string() + "]";
    return "[" + address.to_string() + "]";
}
} // namespace

std::shared_ptr<asio::ssl::context> PWRelayTlsLink::MakeClientContext() {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
        throw std::runtime_error("TLS 1.2 is not available");
    context->set_default_verify_paths();
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

PWRelayTlsLink::PWRelayTlsLink(asio::ip::tcp::socket &client, asio::ip::tcp::socket &server,
                               const PWRelayDestination &destination, std::chrono::milliseconds openWait)
    : Client(client), Server(server), Destination(destination), OpenWait(openWait), OpenTimer(server.get_executor()) {
    if (destination.Tls)
        Tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket &>>(server, *destination.Tls);
}

template <class Work> void PWRelayTlsLink::Guarded(const Keep &owner, Work &&work) {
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

void PWRelayTlsLink::Stop() {
    Done = true;
    OpenTimer.cancel();
}

void PWRelayTlsLink::Start(const Keep &owner) {
    Guarded(owner, [&] {
        if (!Tls)
            return Refuse(owner, {"SecureNoTrustStore", ""});
        if (!PWTlsPeer::Expect(Tls->native_handle(), Destination.Host))
            return Refuse(owner, {"SecureHandshakeFailed", "server name"});
        if (Destination.Sessions)
            Destination.Sessions->Prepare(Tls->native_handle());
        OpenTimer.expires_after(OpenWait);
        OpenTimer.async_wait([this, owner](const std::error_code &ec) {
            if (!ec)
                Guarded(owner, [&] { Refuse(owner, {"SecureServerSilent", ""}); });
        });
        if (Destination.Security == PWUpstreamSecurity::StartTls)
            ReadReply(owner, &PWRelayTlsLink::Greeted);
        else
            Handshake(owner);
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

void PWRelayTlsLink::Greeted(const Keep &owner, const std::string &reply) {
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
    Tls->async_handshake(asio::ssl::stream_base::client,
                         [this, owner](const std::error_code &ec) { Guarded(owner, [&] { Handshaken(owner, ec); }); });
}

void PWRelayTlsLink::Handshaken(const Keep &owner, const std::error_code &ec) {
    if (ec) {
        if (Destination.Sessions)
            Destination.Sessions->Forget();
        std::string fault = PWTlsPeer::CertificateFault(Tls->native_handle());
        if (!fault.empty())
            return Refuse(owner, {"SecureCertificateRejected", std::move(fault)});
        return Refuse(owner, {"SecureHandshakeFailed", ec.message()});
    }
    OpenTimer.cancel();
    if (Greeting.empty()) {
        ClientToServer(owner);
        return ServerToClient(owner);
    }
    asio::async_write(Client, asio::buffer(Greeting), [this, owner](const std::error_code &written, std::size_t) {
        Guarded(owner, [&] {
            if (written)
                return Finish(owner, written);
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
            asio::async_write(*Tls, asio::buffer(Up.data(), size),
                              [this, owner](const std::error_code &sent, std::size_t) {
                                  Guarded(owner, [&] {
                                      if (sent)
                                          return Finish(owner, sent);
                                      ClientToServer(owner);
                                  });
                              });
        });
    });
}

// The server's end (with or without its closing notice) ends the connection once what came before
// it has reached the client.
void PWRelayTlsLink::ServerToClient(const Keep &owner) {
    Tls->async_read_some(asio::buffer(Down), [this, owner](const std::error_code &ec, std::size_t size) {
        Guarded(owner, [&] {
            if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
                return Finish(owner, {});
            if (ec)
                return Finish(owner, ec);
            asio::async_write(Client, asio::buffer(Down.data(), size),
                              [this, owner](const std::error_code &sent, std::size_t) {
                                  Guarded(owner, [&] {
                                      if (sent)
                                          return Finish(owner, sent);
                                      ServerToClient(owner);
                                  });
                              });
        });
    });
}

void PWRelayTlsLink::Finish(const Keep &owner, const std::error_code &ec) {
    Stop();
    owner->TlsFinished(ec);
}
