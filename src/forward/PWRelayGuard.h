#pragma once
#include <asio/ip/tcp.hpp>

#include <exception>
#include <system_error>
#include <utility>

// The relay's one guard: runs work, and what it throws (out of memory, say) goes to failed as a
// message instead of up into the relay thread's loop, because a connection's failures are its own.
template <class Work, class Failed> void PWRelayGuarded(Work &&work, Failed &&failed) {
    try {
        work();
    } catch (const std::exception &failure) {
        failed(failure.what());
    }
}

// The relay's one wait for a socket: once it is ready for what (or the wait failed), then(ec) runs,
// unless stopped() says that its owner has moved on meanwhile. then captures what it needs alive.
template <class Stopped, class Then>
void PWRelayWait(asio::ip::tcp::socket &socket, asio::socket_base::wait_type what, Stopped stopped, Then then) {
    socket.async_wait(what, [stopped = std::move(stopped), then = std::move(then)](const std::error_code &ec) mutable {
        if (!stopped())
            then(ec);
    });
}
