/*
 * Checks whether one SMTP server can be reached the way the relay reaches it, blocking the calling
 * thread until an answer, the deadline or a cancel. Run resolves the name on its own io_context,
 * then TryAddresses gives each address a fresh Session. The Session connects without blocking and,
 * for STARTTLS or TLS targets, runs the SMTP opening and an OpenSSL handshake before taking leave
 * with QUIT. Every socket wait polls the socket together with the check's eventfd, so one write
 * from Cancel ends whichever wait is running. Within one address the first failing step decides
 * the result, with an outcome, a message key and the system's or server's wording.
 */
#include "PWServerCheck.h"

#include "PWRelayResolver.h"
#include "PWRelayTlsLink.h"
#include "PWSmtpReply.h"
#include "PWTlsPeer.h"

#include <asio/executor_work_guard.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
using Outcome = PWServerCheckResult::Outcome;
const char LineEnd[] = "\r\n";
// How long the goodbye may take once the answer is known: a server that does not greet or answer
// QUIT in this time is simply closed.
const std::chrono::seconds GoodbyeWait{3};
// How long a STARTTLS server may stay silent before it is asked whether it expects TLS at once, as
// the relay asks it.
const std::chrono::seconds GreetingSilence{6};
// The port for TLS from the first byte: a target on it that does not greet is judged to expect TLS
// without a trial handshake.
const uint16_t ImplicitTlsPort = 465;

// A handshake that met plain text where a TLS record should be.
bool MetPlainText(unsigned long code) {
    // OpenSSL reports a wrong version number when the bytes where a record header belongs are not
    // TLS, such as a plain 220 greeting.
    return ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_WRONG_VERSION_NUMBER;
}

// Outcomes other than SecureFailed carry an empty message key.
PWServerCheckResult Found(Outcome outcome, std::string detail = {}) {
    return {outcome, "", std::move(detail)};
}

PWServerCheckResult SecureFailure(const char *key, std::string detail = {}) {
    return {Outcome::SecureFailed, key, std::move(detail)};
}

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string OpenSslText() {
    // Takes the oldest queued OpenSSL error and clears the rest, so a later step starts from an
    // empty queue; the text is empty when nothing was queued and is cut to 255 characters.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return {};
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

} // namespace

// One connection attempt to one address, and what is said on it. Every wait ends at the deadline
// or when the check is cancelled.
class PWServerCheck::Session {
public:
    enum class Wait { Ready, TimedOut, Cancelled };

    // deadline ends the whole check, while each Connect gets its own shorter end; cancelSignal is
    // the check's eventfd, which the session watches but never closes.
    Session(const PWServerTarget &target, Clock::time_point deadline, int cancelSignal)
        : Target(target), Deadline(deadline), CancelSignal(cancelSignal) {}
    ~Session() {
        // Frees the TLS state before closing the descriptor it is bound to; each is released only
        // if a step opened it.
        if (Ssl)
            SSL_free(Ssl);
        if (Socket >= 0)
            ::close(Socket);
    }

    // Connects to one address; Reachable, or the port outcome that describes why not.
    PWServerCheckResult Connect(const asio::ip::tcp::endpoint &address, Clock::time_point attemptEnd) {
        // Non-blocking, so the connect can be waited for with poll alongside the cancel signal.
        Socket = ::socket(address.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (Socket < 0)
            return Found(Outcome::PortUnreachable, ErrnoText(errno));
        // A connect may complete at once; otherwise EINPROGRESS means it goes on in the background
        // and any other errno is a port failure.
        if (::connect(Socket, address.data(), socklen_t(address.size())) == 0)
            return Found(Outcome::Reachable);
        if (errno != EINPROGRESS)
            return PortFailure(errno);
        switch (WaitFor(POLLOUT, attemptEnd)) {
        case Wait::Cancelled:
            return Found(Outcome::Cancelled);
        case Wait::TimedOut:
            return Found(Outcome::PortSilent);
        case Wait::Ready:
            break;
        }
        // Writability only says the attempt ended; SO_ERROR tells whether it ended connected, e.g.
        // ECONNREFUSED becomes PortRefused.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &error, &length);
        return error ? PortFailure(error) : Found(Outcome::Reachable);
    }

    // On a connected socket: the secure opening the target asks for, then goodbye.
    PWServerCheckResult Secure() {
        std::shared_ptr<asio::ssl::context> context;
        try {
            // A context that cannot be made fails the check as SecureNoTrustStore before anything
            // is sent to the server.
            context = PWRelayTlsLink::MakeClientContext();
        } catch (const std::exception &) {
            return SecureFailure("SecureNoTrustStore");
        }
        // STARTTLS first needs the plain SMTP opening; implicit TLS handshakes straight away.
        if (Target.Security == PWUpstreamSecurity::StartTls) {
            PWServerCheckResult asked = AskForTls(context->native_handle());
            if (asked.Result != Outcome::Reachable)
                return asked;
        }
        PWServerCheckResult shaken = Handshake(context->native_handle());
        // Only a completed handshake has a session to say QUIT through; a failed one keeps its own
        // result.
        if (shaken.Result == Outcome::Reachable) {
            SecureGoodbye();
            SSL_shutdown(Ssl); // our closing notice; the server's is not waited for
        }
        return shaken;
    }

    // A server's log and the ban tools that read it see a client that took leave, not a lost
    // connection: the greeting is awaited and QUIT said, in the clear.
    void Goodbye() {
        // Never past the check's deadline and at most GoodbyeWait: with 1 s of the check left, the
        // goodbye gets 1 s.
        const Clock::time_point end = std::min(Deadline, Clock::now() + GoodbyeWait);
        std::string reply;
        // QUIT only goes to a server that greeted; a silent or non-SMTP one is just closed by the
        // destructor.
        if (ReadReply(reply, end).Result == Outcome::Reachable)
            Say(std::string("QUIT") + LineEnd, reply, end);
    }

private:
    static PWServerCheckResult PortFailure(int error) {
        if (error == ECONNREFUSED)
            return Found(Outcome::PortRefused, ErrnoText(error));
        // ETIMEDOUT here is the kernel giving up on the connect, which reads the same as a port
        // that stays silent.
        if (error == ETIMEDOUT)
            return Found(Outcome::PortSilent);
        return Found(Outcome::PortUnreachable, ErrnoText(error));
    }

    Wait WaitFor(short events, Clock::time_point end) {
        // Cancel's write leaves the eventfd readable, as nothing here reads it, so every later
        // wait also ends at once.
        std::array<pollfd, 2> watched{{{Socket, events, 0}, {CancelSignal, POLLIN, 0}}};
        for (;;) {
            // Recomputed after each EINTR so interruptions never stretch the wait; a remainder
            // under one millisecond truncates to zero and counts as timed out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return Wait::TimedOut;
            const int ready = ::poll(watched.data(), watched.size(), int(left));
            if (ready < 0 && errno == EINTR)
                continue;
            // Cancel is checked before readiness, so it wins even when the socket became ready in
            // the same poll.
            if (watched[1].revents)
                return Wait::Cancelled;
            if (ready > 0)
                return Wait::Ready;
            // Any other poll failure ends the wait as if time had run out.
            if (ready < 0)
                return Wait::TimedOut;
        }
    }

    // A wait that did not end in readiness, as the secure opening reports it.
    static PWServerCheckResult Interrupted(Wait wait) {
        return wait == Wait::Cancelled ? Found(Outcome::Cancelled) : SecureFailure("SecureServerSilent");
    }

    PWServerCheckResult ReadReply(std::string &reply) { return ReadReply(reply, Deadline); }

    PWServerCheckResult ReadReply(std::string &reply, Clock::time_point end) {
        // Replies are cut from Pending, which keeps any bytes beyond the first reply for the next
        // call; a reply already buffered returns without touching the socket.
        std::size_t length = 0;
        for (;;) {
            switch (PWSmtpReply::First(Pending, length)) {
            case PWSmtpReply::Scan::Complete:
                reply = Pending.substr(0, length);
                Pending.erase(0, length);
                return Found(Outcome::Reachable);
            case PWSmtpReply::Scan::Malformed:
                return SecureFailure("SecureNotSmtp", PWSmtpReply::FirstLine(Pending));
            case PWSmtpReply::Scan::Incomplete:
                break;
            }
            if (const Wait wait = WaitFor(POLLIN, end); wait != Wait::Ready)
                return Interrupted(wait);
            std::array<char, 4096> chunk;
            // The socket may still have nothing after poll; EAGAIN and EINTR loop back to wait
            // again.
            const ssize_t got = ::recv(Socket, chunk.data(), chunk.size(), 0);
            if (got == 0)
                return SecureFailure("SecureServerClosed");
            if (got < 0 && errno != EAGAIN && errno != EINTR)
                return SecureFailure("SecureServerClosed", ErrnoText(errno));
            if (got > 0)
                Pending.append(chunk.data(), size_t(got));
        }
    }

    PWServerCheckResult Say(const std::string &line, std::string &reply) { return Say(line, reply, Deadline); }

    PWServerCheckResult Say(const std::string &line, std::string &reply, Clock::time_point end) {
        std::size_t sent = 0;
        while (sent < line.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of SIGPIPE,
            // which would end the process by default.
            const ssize_t wrote = ::send(Socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (wrote < 0 && errno != EAGAIN && errno != EINTR)
                return SecureFailure("SecureServerClosed", ErrnoText(errno));
            // A short write sends the rest next round; nothing written means waiting until the
            // socket takes more.
            if (wrote > 0)
                sent += size_t(wrote);
            else if (const Wait wait = WaitFor(POLLOUT, end); wait != Wait::Ready)
                return Interrupted(wait);
        }
        return ReadReply(reply, end);
    }

    // Greeting, EHLO, STARTTLS, as the relay opens such a server. One that stays silent is asked, as
    // the relay asks it, whether it expects TLS from the first byte.
    PWServerCheckResult AskForTls(SSL_CTX *context) {
        std::string reply;
        // The greeting gets at most GreetingSilence; the later steps have until the check's
        // deadline.
        PWServerCheckResult step = ReadReply(reply, std::min(Deadline, Clock::now() + GreetingSilence));
        // Only complete silence leads to the TLS trial: a partial greeting that stalls is reported
        // as SecureServerSilent.
        if (step.Result == Outcome::SecureFailed && std::string(step.Key) == "SecureServerSilent" && Pending.empty())
            return SilentGreeting(context);
        if (step.Result != Outcome::Reachable)
            return step;
        if (PWSmtpReply::Code(reply) != 220)
            return SecureFailure("SecureServerRefused", PWSmtpReply::FirstLine(reply));
        // EHLO gives this socket's local address as an address literal.
        step = Say("EHLO " + OwnAddressLiteral() + LineEnd, reply);
        if (step.Result != Outcome::Reachable)
            return step;
        if (PWSmtpReply::Code(reply) != 250)
            return SecureFailure("SecureServerRefused", PWSmtpReply::FirstLine(reply));
        if (!PWSmtpReply::Offers(reply, "STARTTLS"))
            return SecureFailure("SecureNoStartTls");
        step = Say(std::string("STARTTLS") + LineEnd, reply);
        if (step.Result != Outcome::Reachable)
            return step;
        if (PWSmtpReply::Code(reply) != 220)
            return SecureFailure("SecureServerRefused", PWSmtpReply::FirstLine(reply));
        // Bytes already buffered after the go-ahead would stand before the TLS handshake, so a
        // server that sent them is treated as not speaking SMTP.
        if (!Pending.empty())
            return SecureFailure("SecureNotSmtp", PWSmtpReply::FirstLine(Pending));
        return Found(Outcome::Reachable);
    }

    PWServerCheckResult SilentGreeting(SSL_CTX *context) {
        // On port 465 silence already means TLS is expected, so no trial handshake is made.
        if (Target.Port == ImplicitTlsPort)
            return SecureFailure("SecureExpectsTls");
        // A trial handshake tells a TLS-first server from a slow plain one: any result but a
        // cancel, plain text or silence, a success or a certificate complaint alike, is taken as
        // TLS expected.
        const PWServerCheckResult shaken = Handshake(context);
        if (shaken.Result == Outcome::Cancelled)
            return shaken;
        if (shaken.Result == Outcome::SecureFailed && std::string(shaken.Key) == "SecureSpeaksPlain")
            return SecureFailure("SecureServerSilent"); // a slow plain server greeted in the middle of our hello
        if (shaken.Result == Outcome::SecureFailed && std::string(shaken.Key) == "SecureServerSilent")
            return shaken;
        return SecureFailure("SecureExpectsTls");
    }

    std::string OwnAddressLiteral() const {
        asio::ip::tcp::endpoint own;
        socklen_t length = socklen_t(own.capacity());
        // Falls back to the IPv4 loopback literal when the local address cannot be read.
        if (::getsockname(Socket, own.data(), &length) != 0)
            return "[127.0.0.1]";
        own.resize(length);
        const asio::ip::address address = own.address();
        // SMTP address literals mark IPv6 with the IPv6: prefix; IPv4 goes bare inside the
        // brackets.
        return address.is_v6() ? "[IPv6:" + address.to_string() + "]" : "[" + address.to_string() + "]";
    }

    PWServerCheckResult Handshake(SSL_CTX *context) {
        // Emptying the queue first leaves only this handshake's errors for HandshakeFailure and
        // OpenSslText to read.
        ERR_clear_error();
        Ssl = SSL_new(context);
        if (!Ssl || !PWTlsPeer::Expect(Ssl, Target.Host) || SSL_set_fd(Ssl, Socket) != 1)
            return SecureFailure("SecureHandshakeFailed", OpenSslText());
        // SSL_connect returns whenever it needs more I/O; the loop waits for the direction it
        // names, until the check's deadline rather than a per-step limit.
        for (;;) {
            const int done = SSL_connect(Ssl);
            if (done == 1)
                return Found(Outcome::Reachable);
            const int reason = SSL_get_error(Ssl, done);
            short events = 0;
            if (reason == SSL_ERROR_WANT_READ)
                events = POLLIN;
            else if (reason == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else
                return HandshakeFailure(reason);
            if (const Wait wait = WaitFor(events, Deadline); wait != Wait::Ready)
                return Interrupted(wait);
        }
    }

    // The same through TLS: a TLS server greets first; after STARTTLS the server waits for us.
    void SecureGoodbye() {
        const Clock::time_point end = std::min(Deadline, Clock::now() + GoodbyeWait);
        // Plain bytes left from the STARTTLS exchange are not part of the encrypted stream, so the
        // reply scanner starts empty.
        Pending.clear();
        // With implicit TLS the server's greeting is still unread and must come before QUIT; after
        // STARTTLS it was already read in the clear.
        if (Target.Security == PWUpstreamSecurity::Tls && !SecureReply(end))
            return;
        if (SecureSend(std::string("QUIT") + LineEnd, end))
            SecureReply(end);
    }

    bool SecureSend(const std::string &line, Clock::time_point end) {
        std::size_t sent = 0;
        while (sent < line.size()) {
            std::size_t written = 0;
            // SSL_write_ex may take only part of the line; the rest goes after waiting for what
            // OpenSSL reports it needs.
            const int result = SSL_write_ex(Ssl, line.data() + sent, line.size() - sent, &written);
            if (result == 1)
                sent += written;
            else if (!AwaitTls(SSL_get_error(Ssl, result), end))
                return false;
        }
        return true;
    }

    bool SecureReply(Clock::time_point end) {
        for (;;) {
            std::size_t length = 0;
            const PWSmtpReply::Scan scan = PWSmtpReply::First(Pending, length);
            // A malformed reply ends the read as a complete one does, but only a complete one
            // counts as success; Pending is emptied either way.
            if (scan != PWSmtpReply::Scan::Incomplete) {
                Pending.clear();
                return scan == PWSmtpReply::Scan::Complete;
            }
            std::array<char, 4096> chunk;
            std::size_t got = 0;
            const int result = SSL_read_ex(Ssl, chunk.data(), chunk.size(), &got);
            if (result == 1)
                Pending.append(chunk.data(), got);
            else if (!AwaitTls(SSL_get_error(Ssl, result), end))
                return false;
        }
    }

    // Waits for what OpenSSL asked for; false when it asked for nothing a wait gives, or time ran out.
    bool AwaitTls(int reason, Clock::time_point end) {
        // Emptied so leftovers of a failed read or write do not appear in a later step's OpenSSL
        // text.
        ERR_clear_error();
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE)
            return false;
        return WaitFor(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, end) == Wait::Ready;
    }

    PWServerCheckResult HandshakeFailure(int reason) {
        // The certificate is looked at first, so a rejected one is named as such rather than by
        // the OpenSSL error it caused.
        std::string fault = PWTlsPeer::CertificateFault(Ssl);
        if (!fault.empty())
            return SecureFailure("SecureCertificateRejected", std::move(fault));
        // SSL_ERROR_SYSCALL with an empty error queue means the transport failed or the peer
        // closed, with nothing from TLS itself.
        if (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            return SecureFailure("SecureServerClosed");
        if (MetPlainText(ERR_peek_error())) {
            ERR_clear_error();
            return SecureFailure("SecureSpeaksPlain");
        }
        return SecureFailure("SecureHandshakeFailed", OpenSslText());
    }

    const PWServerTarget &Target;
    Clock::time_point Deadline;
    int CancelSignal;
    int Socket = -1;
    SSL *Ssl = nullptr;
    std::string Pending; // read in the clear, not yet a whole reply
};

PWServerCheck::PWServerCheck(PWServerTarget target, std::chrono::milliseconds limit)
    : Target(std::move(target)), Limit(limit), CancelSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (CancelSignal < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

PWServerCheck::~PWServerCheck() {
    ::close(CancelSignal);
}

void PWServerCheck::Cancel() {
    // One signal per stage: the flag for checks between stages, the eventfd's 8-byte counter write
    // for socket waits, and stop for the lookup's run_until.
    Cancelled = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(CancelSignal, &one, sizeof one);
    LookupIo.stop();
}

PWServerCheckResult PWServerCheck::Run() {
    // One deadline spans the lookup and every address, so a slow lookup leaves less time to
    // connect.
    const Clock::time_point deadline = Clock::now() + Limit;
    std::optional<PWRelayResolver::Endpoints> addresses;
    {
        // The guard keeps run_until from returning before the resolver answers; resetting it in
        // the answer lets run_until return once no other work is left instead of at the deadline.
        auto waiting = asio::make_work_guard(LookupIo);
        PWRelayResolver resolver(LookupIo);
        resolver.Resolve(Target.Host, Target.Port, [&](const PWRelayResolver::Endpoints &found) {
            addresses = found;
            waiting.reset();
        });
        LookupIo.run_until(deadline);
    } // an unanswered lookup is abandoned here
    // A cancel counts even when the lookup answered in time.
    if (Cancelled)
        return Found(Outcome::Cancelled);
    // No answer by the deadline and an answer with no addresses are both NameNotFound; only the
    // first carries a detail.
    if (!addresses)
        return Found(Outcome::NameNotFound, "no answer in time");
    if (addresses->empty())
        return Found(Outcome::NameNotFound);
    return TryAddresses(*addresses, deadline);
}

// The addresses in the system's order, as the relay tries them, each with an equal share of the
// time left; the first that connects decides, else the last failure describes them all.
PWServerCheckResult PWServerCheck::TryAddresses(const std::vector<asio::ip::tcp::endpoint> &addresses,
                                                Clock::time_point deadline) {
    // The starting value is only returned for an empty list, which Run never passes.
    PWServerCheckResult last = Found(Outcome::PortSilent);
    for (std::size_t index = 0; index < addresses.size(); ++index) {
        // Time left divided by addresses left, so one that fails fast hands its time on: with 9 s
        // and three addresses the first gets 3 s, and if it is refused at once the other two get
        // 4.5 s each.
        const auto share = (deadline - Clock::now()) / long(addresses.size() - index);
        // A fresh Session per address, so each attempt's socket and TLS state are released before
        // the next.
        Session session(Target, deadline, CancelSignal);
        last = session.Connect(addresses[index], Clock::now() + share);
        // A TCP connection to a STARTTLS or TLS target goes on to the secure opening, whose result
        // is final even when it fails; no further address is tried.
        if (last.Result == Outcome::Reachable && Target.Security != PWUpstreamSecurity::Relay)
            return session.Secure();
        if (last.Result == Outcome::Reachable) {
            session.Goodbye();
            return last;
        }
        // The flag is read too, since a connect that ended during a cancel may report its own
        // failure instead.
        if (last.Result == Outcome::Cancelled || Cancelled)
            return Found(Outcome::Cancelled);
    }
    return last;
}
