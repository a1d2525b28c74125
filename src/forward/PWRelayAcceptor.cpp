#include "PWRelayAcceptor.h"

#include "PWRelaySystem.h"

#include <chrono>
#include <exception>
#include <utility>

namespace {
// As many waiting clients as the system allows. With a queue of 15, a burst of more clients than
// that overflows it on Linux: their SYNs are dropped and retried a second later, or, answered with
// SYN cookies, a client whose first bytes race the handshake is reset by the kernel.
const int ListenBacklog = asio::socket_base::max_listen_connections;
// How long accepting rests after the system ran short of descriptors or memory.
const std::chrono::milliseconds ShortagePause(100);
// Clients taken at one wake-up before other work gets its turn.
const int AcceptsPerTurn = 64;

// Errors that belong to one client that gave up while waiting; the next one may be fine.
bool ClientGaveUp(const std::error_code &ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == std::errc::protocol_error || ec == asio::error::interrupted;
}
} // namespace

PWRelayAcceptor::PWRelayAcceptor(asio::io_context &io, AcceptHandler accepted)
    : Acceptor(io), PauseTimer(io), Accepted(std::move(accepted)) {}

bool PWRelayAcceptor::Listen(const asio::ip::tcp::endpoint &at, bool sharedPort, std::error_code &ec) {
    PWRelaySystem::OpenListening(Acceptor, at.protocol(), ec);
    if (!ec)
        Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && sharedPort)
        PWRelaySystem::SharePort(Acceptor, ec);
    if (!ec && at.address().is_v6())
        Acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) // relayed lines go on at once; accepted sockets inherit it where the system allows
        Acceptor.set_option(asio::ip::tcp::no_delay(true), ec);
    if (!ec)
        Acceptor.bind(at, ec);
    if (!ec)
        Acceptor.listen(ListenBacklog, ec);
    return ReadyOrClosed(ec);
}

bool PWRelayAcceptor::Take(const asio::ip::tcp &protocol, int handle, std::error_code &ec) {
    Acceptor.assign(protocol, handle, ec);
    if (ec) {
        PWRelaySystem::CloseDescriptor(handle);
        return false;
    }
    Acceptor.set_option(asio::ip::tcp::no_delay(true), ec);
    return ReadyOrClosed(ec);
}

// The last step of both ways to get a listening socket; a socket that failed any step is not kept.
bool PWRelayAcceptor::ReadyOrClosed(std::error_code &ec) {
    if (!ec)
        Acceptor.non_blocking(true, ec);
    if (ec) {
        std::error_code ignored;
        Acceptor.close(ignored);
    }
    return !ec;
}

uint16_t PWRelayAcceptor::Port() const {
    std::error_code ec;
    const asio::ip::tcp::endpoint local = Acceptor.local_endpoint(ec);
    return ec ? 0 : local.port();
}

void PWRelayAcceptor::Start() {
    WaitForClients();
}

void PWRelayAcceptor::Close() {
    Closed = true;
    std::error_code ignored;
    Acceptor.close(ignored);
    PauseTimer.cancel();
}

void PWRelayAcceptor::WaitForClients() {
    Acceptor.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const std::error_code &ec) {
        if (self->Closed)
            return;
        if (ec)
            return self->Pause();
        self->AcceptWaiting();
    });
}

void PWRelayAcceptor::AcceptWaiting() {
    for (int turn = 0; turn < AcceptsPerTurn && !Closed; ++turn) {
        asio::ip::tcp::socket client(Acceptor.get_executor());
        asio::ip::tcp::endpoint peer;
        std::error_code ec;
        PWRelaySystem::Accept(Acceptor, client, peer, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            break;
        if (ec && !ClientGaveUp(ec))
            return Pause();
        if (!ec && !Hand(std::move(client), peer))
            return Pause();
    }
    if (!Closed)
        WaitForClients();
}

// Out of memory while taking a client on is a shortage like any other.
bool PWRelayAcceptor::Hand(asio::ip::tcp::socket client, const asio::ip::tcp::endpoint &peer) {
    try {
        Accepted(std::move(client), peer);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void PWRelayAcceptor::Pause() {
    PauseTimer.expires_after(ShortagePause);
    PauseTimer.async_wait([self = shared_from_this()](const std::error_code &) {
        if (!self->Closed)
            self->AcceptWaiting();
    });
}
