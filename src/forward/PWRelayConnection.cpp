#include "PWRelayConnection.h"

#include "PWPeerOwnerCheck.h"
#include "PWRelayConnectionSet.h"
#include "PWRelayGuard.h"
#include "PWRelayHandlers.h"
#include "PWRelayLookupMemo.h"
#include "PWRelayResolver.h"
#include "PWRelaySystem.h"

#include <asio/write.hpp>

#include <exception>
#include <utility>

namespace {
// The refusal is part of the wire protocol a foreign peer sees, the same in every language.
const char RefusalLine[] = "Error! Connection Refused, Relaying denied.\r\n";
const char LineEnd[] = "\r\n";
// Unread input is discarded before a refused client is closed, so the close does not turn into a
// reset that could take the refusal line with it; a client that keeps sending is cut off after this.
const int RefusalDiscardReads = 16;
// How long a secure server may take to greet and finish its handshake.
const std::chrono::seconds SecureOpenWait{60};

// A server's words go into a reply line and a log line: no line breaks or other controls of theirs.
std::string Printable(std::string text) {
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

bool IsThisMachine(const asio::ip::address &address) {
    if (address.is_v4())
        return address.to_v4() == asio::ip::address_v4::loopback();
    return address.to_v6() == asio::ip::address_v6::loopback();
}
} // namespace

template <class Work> void PWRelayConnection::Guarded(Work &&work) {
    PWRelayGuarded(work, [this](const char *message) { Unexpected(message); });
}

PWRelayConnection::PWRelayConnection(PWRelayContext &context, asio::ip::tcp::socket client,
                                     std::shared_ptr<const PWRelayDestination> destination)
    : Context(context), Client(std::move(client)), Server(context.Io), Destination(std::move(destination)),
      Upstream(Client, Server, context.Splicer, context.Buffers),
      Downstream(Server, Client, context.Splicer, context.Buffers) {}

void PWRelayConnection::Start(const asio::ip::tcp::endpoint &peer) {
    Guarded([&] {
        if (HandleConnect(peer))
            Connect();
        else
            End();
    });
}

void PWRelayConnection::Abort() {
    try {
        End();
    } catch (const std::exception &) {
        // A stop goes on whatever a log line does.
    }
}

PWRelayConnection::Refusal PWRelayConnection::RefusalFor(const asio::ip::tcp::endpoint &peer) {
    if (!IsThisMachine(peer.address()))
        return Refusal::Foreign;
    if (Context.Owners && !Context.Owners->Admits(Client, peer, PeerUser))
        return Refusal::OtherUser;
    if (Destination->Host.empty())
        return Refusal::NoDestination;
    if (Destination->Address && IsOwnListener({*Destination->Address, Destination->Port}))
        return Refusal::Loop;
    return Refusal::None;
}

// A destination that is this relay itself would accept the connection again, and again: every
// client would become a chain of relays until the descriptors run out.
bool PWRelayConnection::IsOwnListener(const asio::ip::tcp::endpoint &destination) const {
    return destination.port() == Context.ListenPort && PWRelaySystem::IsThisMachine(destination.address());
}

void PWRelayConnection::Tell(Refusal refusal, const asio::ip::tcp::endpoint &peer) {
    switch (refusal) {
    case Refusal::Foreign:
        Context.Handlers.LogUnallowed(peer.address().to_string());
        return Refuse(RefusalLine);
    case Refusal::OtherUser:
        Context.Handlers.LogOtherUser(PeerUser);
        return Refuse(RefusalLine);
    case Refusal::NoDestination:
        return Refuse(Context.Handlers.Translate("NoDestinationServer") + LineEnd);
    case Refusal::Loop:
        Context.Handlers.LogRelayLoop(Destination->Host + ":" + std::to_string(Destination->Port));
        return Refuse(Context.Handlers.Translate("RelayLoopRefused") + LineEnd);
    case Refusal::None:
        return;
    }
}

// A failure while refusing (the client already gone, say) does not change the outcome.
bool PWRelayConnection::HandleConnect(const asio::ip::tcp::endpoint &peer) {
    if (const Refusal refusal = RefusalFor(peer); refusal != Refusal::None) {
        RejectedMark = 1;
        try {
            Tell(refusal, peer);
        } catch (const std::exception &) {
        }
        std::error_code ignored;
        Client.close(ignored);
        return false;
    }
    RejectedMark = 0;
    std::error_code ignored;
    Client.non_blocking(true, ignored);
    if (!PWRelaySystem::AcceptedSocketsKeepNoDelay())
        Client.set_option(asio::ip::tcp::no_delay(true), ignored);
    Context.Handlers.AcceptDelivery();
    return true;
}

// The socket is fresh, so its send buffer takes the one line at once.
void PWRelayConnection::Refuse(const std::string &line) {
    std::error_code ec;
    Client.non_blocking(true, ec);
    asio::write(Client, asio::buffer(line), ec);
    Client.shutdown(asio::socket_base::shutdown_send, ec);
    char discard[4096];
    for (int read = 0; read < RefusalDiscardReads && !ec; ++read)
        Client.read_some(asio::buffer(discard), ec);
}

void PWRelayConnection::Connect() {
    if (Destination->Address)
        return ConnectTo(0);
    Candidates = Destination->Lookups->Recent();
    if (!Candidates.empty())
        return ConnectTo(0);
    std::weak_ptr<PWRelayConnection> weak = shared_from_this();
    Context.Resolver.Resolve(Destination->Host, Destination->Port, [weak](const PWRelayResolver::Endpoints &found) {
        const std::shared_ptr<PWRelayConnection> self = weak.lock();
        if (!self || self->Ended)
            return;
        self->Guarded([&] {
            self->Destination->Lookups->Remember(found);
            self->Candidates = found;
            self->ConnectTo(0);
        });
    });
}

// Every address of the destination in turn; when none takes the connection, the client is closed
// without a byte and the delivery ends. A connect on this machine is often complete at once; then
// forwarding starts without waiting for the socket.
void PWRelayConnection::ConnectTo(std::size_t candidate) {
    const bool direct = Destination->Address.has_value();
    if (candidate >= (direct ? 1 : Candidates.size())) {
        if (!direct)
            Destination->Lookups->Forget();
        return End();
    }
    const asio::ip::tcp::endpoint endpoint =
        direct ? asio::ip::tcp::endpoint(*Destination->Address, Destination->Port) : Candidates[candidate];
    if (!direct && IsOwnListener(endpoint)) { // a name that leads back here; an address was refused earlier
        Tell(Refusal::Loop, endpoint);
        return End();
    }
    std::error_code ec;
    Server.close(ec);
    Server.open(endpoint.protocol(), ec);
    if (!ec)
        Server.non_blocking(true, ec);
    if (ec)
        return ConnectTo(candidate + 1);
    Server.set_option(asio::ip::tcp::no_delay(true), ec);
    const std::error_code started = PWRelaySystem::StartConnect(Server.native_handle(), endpoint);
    if (!started)
        return Forward();
    if (started != asio::error::in_progress)
        return ConnectTo(candidate + 1);
    auto self = shared_from_this();
    PWRelayWait(
        Server, asio::socket_base::wait_write, [connection = self.get()] { return connection->Ended; },
        [self, candidate](const std::error_code &waited) {
            self->Guarded([&] {
                if (waited || PWRelaySystem::ConnectResult(self->Server.native_handle()))
                    self->ConnectTo(candidate + 1);
                else
                    self->Forward();
            });
        });
}

void PWRelayConnection::Forward() {
    if (Destination->Secure())
        return ForwardSecurely();
    auto self = shared_from_this();
    Upstream.Start(self);
    if (!Ended)
        Downstream.Start(self);
}

void PWRelayConnection::ForwardSecurely() {
    Secure = std::make_unique<PWRelayTlsLink>(Client, Server, *Destination, SecureOpenWait);
    Secure->Start(shared_from_this());
}

// The client is told in an SMTP reply it shows to the user, with a code that makes it try later
// rather than give the message up; the log says the same once.
void PWRelayConnection::TlsRefused(const PWTlsRefusal &refusal) {
    Guarded([&] {
        std::string reason = Context.Handlers.Translate(refusal.Key);
        if (!refusal.Detail.empty())
            reason += ": " + refusal.Detail;
        const std::string text = Context.Handlers.Translate("SecureLinkFailed") + " (" + Destination->Host + ":" +
                                 std::to_string(Destination->Port) + "): " + Printable(reason);
        Context.Handlers.AddLog(text);
        Refuse("421 4.7.0 " + text + LineEnd);
        End();
    });
}

void PWRelayConnection::TlsFinished(const std::error_code &ec) {
    if (Ended)
        return;
    Guarded([&] {
        if (ec)
            Context.Handlers.HandleRelayError(ec.message());
        End();
    });
}

void PWRelayConnection::TlsFailed(const std::string &message) {
    Unexpected(message);
}

// A direction that ended is passed on as a half-close while the other one still flows; when both
// have ended, closing the sockets says the rest.
void PWRelayConnection::PumpFinished(PWRelayPump &pump, const std::error_code &ec) {
    if (Ended)
        return;
    Guarded([&] {
        if (ec) {
            Context.Handlers.HandleRelayError(ec.message());
            End();
        } else if (Upstream.Finished() && Downstream.Finished()) {
            End();
        } else {
            pump.PassOnEnd();
            if (&pump == &Downstream)
                AwaitClientEnd(Upstream.Moved());
        }
    });
}

// The server has ended and its last reply reached the client, which should now close too. One that
// goes quiet instead is closed after a while, so it cannot hold the delivery open for ever; one that
// is still sending gets the time again.
void PWRelayConnection::AwaitClientEnd(std::uint64_t movedSoFar) {
    if (!ClientEndTimer)
        ClientEndTimer.emplace(Context.Io);
    ClientEndTimer->expires_after(Context.ClientEndWait);
    ClientEndTimer->async_wait([self = shared_from_this(), movedSoFar](const std::error_code &ec) {
        if (ec || self->Ended)
            return;
        self->Guarded([&] {
            if (self->Upstream.Moved() != movedSoFar)
                self->AwaitClientEnd(self->Upstream.Moved());
            else
                self->End();
        });
    });
}

void PWRelayConnection::PumpFailed(PWRelayPump &, const std::string &message) {
    Unexpected(message);
}

// As the handlers are laid out: the error line first, then the end of the connection, then the
// worker's own failure line.
void PWRelayConnection::Unexpected(const std::string &message) {
    if (Ended)
        return Context.Handlers.HandleWorkerError(message);
    if (RejectedMark != 0)
        return End();
    Context.Handlers.HandleRelayError(message);
    End();
    Context.Handlers.HandleWorkerError(message);
}

// Forwarding is over: the client is closed, the end reported, then the destination closed.
void PWRelayConnection::End() {
    if (Ended)
        return;
    Ended = true;
    Upstream.Stop();
    Downstream.Stop();
    if (ClientEndTimer)
        ClientEndTimer->cancel();
    if (Secure)
        Secure->Stop();
    std::error_code ignored;
    Client.close(ignored);
    try {
        Context.Handlers.HandleDisconnect(RejectedMark);
    } catch (...) {
        Server.close(ignored);
        Context.Connections.Remove(this);
        throw;
    }
    Server.close(ignored);
    Context.Connections.Remove(this);
}
