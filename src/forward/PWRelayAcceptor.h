#pragma once
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

// One listening socket of the relay. It accepts every waiting client at each wake-up. When the
// system runs short (out of descriptors or memory) it pauses briefly and tries again: it never
// spins and never gives up for good. Listen may run on any thread before the relay thread takes
// the acceptor over; everything else runs on the relay thread.
class PWRelayAcceptor : public std::enable_shared_from_this<PWRelayAcceptor> {
public:
    using AcceptHandler = std::function<void(asio::ip::tcp::socket client, const asio::ip::tcp::endpoint &peer)>;

    PWRelayAcceptor(asio::io_context &io, AcceptHandler accepted);

    // Binds and listens with the largest backlog the system allows; with sharedPort, other listening
    // sockets of this user may take the same port (each lane has one). False with the system's reason.
    bool Listen(const asio::ip::tcp::endpoint &at, bool sharedPort, std::error_code &ec);
    // Accepts on a socket that listens already; owns (and on failure closes) handle.
    bool Take(const asio::ip::tcp &protocol, int handle, std::error_code &ec);
    uint16_t Port() const;
    void Start();
    void Close();

private:
    void WaitForClients();
    void AcceptWaiting();
    bool ReadyOrClosed(std::error_code &ec);
    bool Hand(asio::ip::tcp::socket client, const asio::ip::tcp::endpoint &peer);
    void Pause();

    asio::ip::tcp::acceptor Acceptor;
    asio::steady_timer PauseTimer;
    AcceptHandler Accepted;
    bool Closed = false;
};
