#include "PWRelayConnection.h"

#include "PWOutsideText.h"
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
// How long a secure server may take to greet and finish its handshake. Mail clients give up on a
// silent relay after about 30 s; the reason has to reach them before that.
const std::chrono::seconds SecureOpenWait{20};
// How long the server's addresses may take to take the connection, all of them together.
const std::chrono::seconds ConnectWait{10};
// How long a plain server may take to greet once connected.
const std::chrono::seconds GreetingWait{12};
// Enhanced status codes of our 421 (RFC 3463): no answer, bad connection, name lookup, no route.
const char NoAnswer[] = "4.4.1";
const char BadConnection[] = "4.4.2";
const char LookupFailed[] = "4.4.3";
const char NoRoute[] = "4.4.4";
const char SecurityFailed[] = "4.7.0";
// What a client hears when this program cannot sign in for it: 454 makes it try again later (RFC 4954).
const char SignInUnavailable[] = "454";
// What of a system's or server's words goes into a log line after our own text.
const std::size_t DetailLimit = 200;

const char *OutcomeKey(PWSmtpDialogue::Outcome outcome) {
    switch (outcome) {
    case PWSmtpDialogue::Outcome::Delivered:
        return "MailDelivered";
    case PWSmtpDialogue::Outcome::Refused:
        return "MailRefused";
    case PWSmtpDialogue::Outcome::Cut:
        return "MailCut";
    case PWSmtpDialogue::Outcome::EncryptedByClient:
        break;
    }
    return "MailEncryptedByClient";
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
    : Context(context), Client(std::move(client)), Server(context.Io), Routes(PWRelayDestination::Routes(destination)),
      Destination(Routes.front()), Upstream(Client, Server, context.Splicer, context.Buffers),
      // The server's replies are read on their way, so they pass through here; zero-copy only once
      // nothing more can be read from them.
      Downstream(Server, Client, nullptr, context.Buffers), ServerTimer(context.Io),
      Dialogue([this](PWSmtpDialogue::Outcome outcome, const std::string &reply) { Told(outcome, reply); }) {}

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
// Another instance of this program (of this user or another) is the same kind of loop: two relays
// pointed at each other would pass one client back and forth.
bool PWRelayConnection::IsOwnListener(const asio::ip::tcp::endpoint &destination) const {
    const bool relayPort = destination.port() == Context.ListenPort || PWRelaySystem::IsRelayPort(destination.port());
    return relayPort && PWRelaySystem::IsThisMachine(destination.address());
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
    if (Destination->OAuth && !PrepareSignIn())
        return;
    WaitForServer(ConnectWait, NoAnswer, "SecureServerSilent");
    if (Destination->Address)
        return ConnectTo(0);
    Candidates = Destination->Lookups->Recent();
    if (!Candidates.empty())
        return ConnectTo(0);
    std::weak_ptr<PWRelayConnection> weak = shared_from_this();
    const unsigned turn = ServerTurn;
    Context.Resolver.Resolve(Destination->Host, Destination->Port,
                             [weak, turn](const PWRelayResolver::Endpoints &found) {
                                 const std::shared_ptr<PWRelayConnection> self = weak.lock();
                                 if (!self || self->Ended || self->ServerTurn != turn)
                                     return;
                                 self->Guarded([&] {
                                     self->Destination->Lookups->Remember(found);
                                     self->Candidates = found;
                                     self->ConnectTo(0);
                                 });
                             });
}

// Every address of the destination in turn; when none takes the connection, the next route is tried,
// or the client is told why and the delivery ends. A connect on this machine is often complete at once; then
// forwarding starts without waiting for the socket.
void PWRelayConnection::ConnectTo(std::size_t candidate) {
    const bool direct = Destination->Address.has_value();
    if (candidate >= (direct ? 1 : Candidates.size())) {
        if (!direct)
            Destination->Lookups->Forget();
        if (!direct && Candidates.empty())
            return NotReached(LookupFailed, "ServerNameNotFound");
        if (LastConnectError == std::errc::connection_refused)
            return NotReached(NoAnswer, "ServerPortRefused");
        if (LastConnectError == std::errc::timed_out)
            return NotReached(NoAnswer, "SecureServerSilent");
        return NotReached(NoRoute, "ServerPortUnreachable", LastConnectError.message());
    }
    const asio::ip::tcp::endpoint endpoint =
        direct ? asio::ip::tcp::endpoint(*Destination->Address, Destination->Port) : Candidates[candidate];
    // A name that leads back here, or a later route; the first route's address was refused earlier.
    if ((!direct || RouteIndex > 0) && IsOwnListener(endpoint)) {
        Tell(Refusal::Loop, endpoint);
        return End();
    }
    std::error_code ec;
    Server.close(ec);
    Server.open(endpoint.protocol(), ec);
    if (!ec)
        Server.non_blocking(true, ec);
    if (ec) {
        LastConnectError = ec;
        return ConnectTo(candidate + 1);
    }
    Server.set_option(asio::ip::tcp::no_delay(true), ec);
    const std::error_code started = PWRelaySystem::StartConnect(Server.native_handle(), endpoint);
    if (!started)
        return Forward();
    if (started != asio::error::in_progress) {
        LastConnectError = started;
        return ConnectTo(candidate + 1);
    }
    auto self = shared_from_this();
    PWRelayWait(
        Server, asio::socket_base::wait_write,
        [connection = self.get(), turn = ServerTurn] { return connection->Ended || connection->ServerTurn != turn; },
        [self, candidate](const std::error_code &waited) {
            self->Guarded([&] {
                self->LastConnectError = waited ? waited : PWRelaySystem::ConnectResult(self->Server.native_handle());
                if (self->LastConnectError)
                    self->ConnectTo(candidate + 1);
                else
                    self->Forward();
            });
        });
}

// Until the server speaks, a timeout means that it cannot be reached; once it spoke, it is its session.
void PWRelayConnection::WaitForServer(std::chrono::steady_clock::duration wait, const char *status, const char *key) {
    const unsigned turn = ++ServerTurn;
    ServerTimer.expires_after(wait);
    ServerTimer.async_wait([self = shared_from_this(), turn, status, key](const std::error_code &ec) {
        if (ec || self->Ended || self->ServerTurn != turn)
            return;
        self->Guarded([&] { self->NotReached(status, key); });
    });
}

void PWRelayConnection::StopWaitingForServer() {
    ++ServerTurn;
    ServerTimer.cancel();
}

std::string PWRelayConnection::Route() const {
    const std::string server = Destination->Host + ":" + std::to_string(Destination->Port);
    return Destination->Profile.empty() ? server : Destination->Profile + ", " + server;
}

bool PWRelayConnection::TryNextRoute() {
    Destination->MarkFailed();
    if (RouteIndex + 1 >= Routes.size())
        return false;
    StopWaitingForServer();
    if (Secure) {
        Secure->Stop();
        Retired.push_back(std::move(Secure));
    }
    // The last route's token, or its sign-in problem still to come, is not this route's.
    if (Token) {
        Token->Drop();
        Token.reset();
    }
    std::error_code ignored;
    Server.close(ignored);
    Candidates.clear();
    LastConnectError.clear();
    Destination = Routes[++RouteIndex];
    Context.Handlers.AddLog(Context.Handlers.Translate("TryingNextRoute") + ": " + Route());
    Connect();
    return true;
}

void PWRelayConnection::NotReached(const char *status, const char *key, const std::string &detail) {
    const PWRelayHandlers &handlers = Context.Handlers;
    std::string reason = handlers.Translate(key);
    if (!detail.empty())
        reason += ": " + PWOutsideText::ForLog(detail, DetailLimit);
    const std::string line = handlers.Translate("ServerNotReached") + " (" + Route() + "): " + reason;
    handlers.AddLog(line);
    if (TryNextRoute())
        return;
    Report(line, false, false, true);
    std::string replyReason = handlers.ReplyText(key);
    if (!detail.empty())
        replyReason += ": " + detail;
    Refuse(
        PWOutsideText::Reply421(status, handlers.ReplyText("ServerNotReached") + " (" + Route() + "): " + replyReason));
    End();
}

void PWRelayConnection::Told(PWSmtpDialogue::Outcome outcome, const std::string &reply) {
    std::string line = Context.Handlers.Translate(OutcomeKey(outcome)) + " (" + Route() + ")";
    if (!reply.empty())
        line += ": " + PWOutsideText::ForLog(reply);
    Context.Handlers.AddLog(line);
    Report(line, true, outcome == PWSmtpDialogue::Outcome::Delivered,
           outcome == PWSmtpDialogue::Outcome::Refused || outcome == PWSmtpDialogue::Outcome::Cut);
}

void PWRelayConnection::Report(const std::string &line, bool reached, bool delivered, bool failed) const {
    Context.Handlers.ReportDelivery(
        {Destination->Host, Destination->Port, Destination->Security, reached, delivered, failed, line});
}

void PWRelayConnection::Forward() {
    if (Destination->Secure()) {
        StopWaitingForServer();
        return ForwardSecurely();
    }
    WaitForServer(GreetingWait, NoAnswer, "SecureServerSilent");
    AwaitOpening();
}

// A plain server is relayed once it has said something, as SMTP servers speak first; until then its
// silence or its close is ours to explain. A client that speaks first is no SMTP client waiting for a
// greeting: its bytes are relayed at once, whatever the protocol. The first bytes are only looked at
// here; the pumps read them.
void PWRelayConnection::AwaitOpening() {
    AwaitServerBytes();
    const unsigned turn = ServerTurn;
    auto self = shared_from_this();
    PWRelayWait(
        Client, asio::socket_base::wait_read,
        [connection = self.get(), turn] { return connection->Ended || connection->ServerTurn != turn; },
        [self](const std::error_code &) {
            self->Guarded([&] {
                std::error_code ignored;
                self->StopWaitingForServer();
                self->Server.cancel(ignored);
                self->StartPumps();
            });
        });
}

void PWRelayConnection::AwaitServerBytes() {
    const unsigned turn = ServerTurn;
    auto self = shared_from_this();
    PWRelayWait(
        Server, asio::socket_base::wait_read,
        [connection = self.get(), turn] { return connection->Ended || connection->ServerTurn != turn; },
        [self](const std::error_code &waited) { self->Guarded([&] { self->ServerReadable(waited); }); });
}

void PWRelayConnection::ServerReadable(std::error_code ec) {
    char first = 0;
    if (!ec)
        Server.receive(asio::buffer(&first, 1), asio::socket_base::message_peek, ec);
    if (ec == asio::error::would_block)
        return AwaitServerBytes();
    if (ec && !ClientSpoke())
        return NotReached(BadConnection, "SecureServerClosed", ec == asio::error::eof ? std::string() : ec.message());
    std::error_code ignored;
    StopWaitingForServer();
    Client.cancel(ignored);
    StartPumps();
}

// Whether the client sent something (or its end) already: then it is no SMTP client waiting for a
// greeting, and what the server does is relayed as it is.
bool PWRelayConnection::ClientSpoke() {
    char first = 0;
    std::error_code ec;
    Client.receive(asio::buffer(&first, 1), asio::socket_base::message_peek, ec);
    return ec != asio::error::would_block;
}

void PWRelayConnection::StartPumps() {
    Upstream.Watch([this](const char *data, std::size_t size) {
        if (data)
            Dialogue.FromClient(data, size);
        else
            Dialogue.ClientUnseen(size);
    });
    Downstream.Watch([this](const char *data, std::size_t size) {
        Dialogue.FromServer(data, size);
        if (!Dialogue.ReadsServer())
            Downstream.Unwatch(Context.Splicer);
    });
    auto self = shared_from_this();
    Upstream.Start(self);
    if (!Ended)
        Downstream.Start(self);
}

void PWRelayConnection::ForwardSecurely() {
    Secure = std::make_unique<PWRelayTlsLink>(Client, Server, *Destination, Dialogue, SecureOpenWait,
                                              Destination->OAuth ? Token.get() : nullptr);
    Secure->Start(shared_from_this());
}

// The client is told in an SMTP reply it shows to the user, with a code that makes it try later
// rather than give the message up; the log says the same once.
void PWRelayConnection::TlsRefused(const PWTlsRefusal &refusal) {
    Guarded([&] {
        const PWRelayHandlers &handlers = Context.Handlers;
        std::string reason = handlers.Translate(refusal.Key);
        std::string replyReason = handlers.ReplyText(refusal.Key);
        if (!refusal.Detail.empty()) {
            reason += ": " + PWOutsideText::ForLog(refusal.Detail, DetailLimit);
            replyReason += ": " + refusal.Detail;
        }
        const std::string line = handlers.Translate("SecureLinkFailed") + " (" + Route() + "): " + reason;
        handlers.AddLog(line);
        if (TryNextRoute())
            return;
        Report(line, false, false, true);
        Refuse(PWOutsideText::Reply421(SecurityFailed,
                                       handlers.ReplyText("SecureLinkFailed") + " (" + Route() + "): " + replyReason));
        End();
    });
}

// Never a token over plain: the profile has to say STARTTLS or TLS. The token is asked for before the
// server is even reached, so it is usually at hand once the server has greeted.
bool PWRelayConnection::PrepareSignIn() {
    if (!Destination->Secure()) {
        SignInRefused({"OAuthNeedsTls", ""}, "OAuthNeedsTls");
        return false;
    }
    if (!Token) {
        std::weak_ptr<PWRelayConnection> weak = shared_from_this();
        Token =
            std::make_shared<PWRelayToken>(Context.Io, Context.Credentials, [weak](PWRelayCredentials::Answer answer) {
                if (const std::shared_ptr<PWRelayConnection> self = weak.lock(); self && !self->Ended)
                    self->Guarded([&] { self->SignInProblem(answer); });
            });
    }
    Token->Ask(Destination->Profile);
    return true;
}

// A sign-in problem is the user's to solve (sign in again) or the provider's to pass: another profile's
// server would not make it go away, so no other route is tried.
void PWRelayConnection::SignInProblem(PWRelayCredentials::Answer answer) {
    const char *key = answer == PWRelayCredentials::Answer::SignInNeeded ? "OAuthSignInNeeded" : "OAuthRenewFailed";
    SignInRefused({key, ""}, key);
}

// Nothing of the server reached the client: the client gets a 454 of ours, the log the reason once
// (the server's words only there), and the delivery ends.
void PWRelayConnection::SignInRefused(const PWTlsRefusal &failure, const char *replyKey) {
    const PWRelayHandlers &handlers = Context.Handlers;
    std::string line =
        handlers.Translate("OAuthNoSignIn") + " (" + Route() + "): " + ProfileText(handlers.Translate(failure.Key));
    if (!failure.Detail.empty())
        line += ": " + PWOutsideText::ForLog(failure.Detail, DetailLimit);
    handlers.AddLog(line);
    Report(line, false, false, true);
    Refuse(std::string(SignInUnavailable) + " " + SecurityFailed + " " +
           PWOutsideText::ForReply(ProfileText(handlers.ReplyText(replyKey)), PWOutsideText::SmtpLineLimit - 12) +
           LineEnd);
    End();
}

std::string PWRelayConnection::ProfileText(std::string text) const {
    const std::string profile = Destination->Profile.empty() ? Destination->Host : Destination->Profile;
    if (const std::size_t at = text.find("%1"); at != std::string::npos)
        text.replace(at, 2, profile);
    return text;
}

void PWRelayConnection::TlsSignedIn(const char *mechanism) {
    Guarded([&] {
        std::string line = ProfileText(Context.Handlers.Translate("OAuthSignedIn"));
        const std::string server = Destination->Host + ":" + std::to_string(Destination->Port);
        if (const std::size_t at = line.find("%2"); at != std::string::npos)
            line.replace(at, 2, server);
        if (const std::size_t at = line.find("%3"); at != std::string::npos)
            line.replace(at, 2, mechanism);
        Context.Handlers.AddLog(line);
    });
}

// A server without an OAuth mechanism is a setting to check, said with 421 like other reasons the
// relay gives; a token refused twice means signing in again.
void PWRelayConnection::TlsSignInFailed(const PWTlsRefusal &failure) {
    Guarded([&] {
        if (std::string(failure.Key) != "OAuthNotOffered")
            return SignInRefused(failure, "OAuthSignInNeeded");
        const PWRelayHandlers &handlers = Context.Handlers;
        const std::string line =
            handlers.Translate("OAuthNoSignIn") + " (" + Route() + "): " + handlers.Translate(failure.Key);
        handlers.AddLog(line);
        Report(line, true, false, true);
        Refuse(PWOutsideText::Reply421(SecurityFailed, handlers.ReplyText("OAuthNoSignIn") + " (" + Route() +
                                                           "): " + handlers.ReplyText(failure.Key)));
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
    StopWaitingForServer();
    if (Secure)
        Secure->Stop();
    if (Token)
        Token->Drop();
    std::error_code ignored;
    Client.close(ignored);
    if (RejectedMark == 0) {
        try {
            Dialogue.Ended();
        } catch (const std::exception &) {
            // The outcome line is lost; the end of the delivery is still reported below.
        }
    }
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
