#pragma once
#include "PWRelayAcceptor.h"
#include "PWRelayBufferStock.h"
#include "PWRelayContext.h"
#include "PWRelayResolver.h"
#include "PWRelaySplicer.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

// The relay thread: its io_context, listening sockets, pipes and buffers, and the connections it
// accepted. Everything but RunHere, Start and Join runs on that thread (or before Start).
class PWRelayLane {
public:
    using NewClient =
        std::function<void(PWRelayLane &lane, asio::ip::tcp::socket client, const asio::ip::tcp::endpoint &peer)>;

    PWRelayLane(PWRelayHandlers &handlers, PWRelayConnectionSet &connections, std::unique_ptr<PWRelaySplicer> splicer,
                std::size_t bufferSize, std::chrono::milliseconds clientEndWait, NewClient accepted);
    ~PWRelayLane();
    PWRelayLane(const PWRelayLane &) = delete;
    PWRelayLane &operator=(const PWRelayLane &) = delete;

    PWRelayContext &Context() { return Shared; }

    // Binds a listening socket at `at` for the next Adopt; port: the port it got. sharedPort: the other
    // lanes listen on the same port.
    bool Listen(const asio::ip::tcp::endpoint &at, bool sharedPort, uint16_t &port, std::error_code &ec);
    // Takes a socket that listens already (bound by someone else) for the next Adopt; owns it even when
    // this fails.
    bool Take(int handle, bool ipv6, std::error_code &ec);
    // Closes the listening sockets in use and accepts on those bound since (true), or drops those (false).
    void Adopt(bool keepNew);
    void CloseListeners();

    // Runs work on the lane's thread and waits for it; runs it here while the thread is not running.
    void RunHere(const std::function<void()> &work);
    void Start();
    // Stops the thread and waits for it.
    void Join();

private:
    void Run();

    // Teardown runs in the reverse order of these declarations. What a connection uses without
    // holding it (pipes, buffers) comes before the io_context, because destroying the io_context
    // releases the connections its pending handlers still hold; everything that reaches the
    // io_context comes after it, and the thread last, so it is joined first.
    std::unique_ptr<PWRelaySplicer> Splicer;
    PWRelayBufferStock Buffers;
    asio::io_context Io{ASIO_CONCURRENCY_HINT_UNSAFE_IO};
    PWRelayResolver Resolver;
    PWRelayContext Shared;
    NewClient Accepted;
    std::vector<std::shared_ptr<PWRelayAcceptor>> Listeners;
    std::vector<std::shared_ptr<PWRelayAcceptor>> Bound;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    std::thread Thread;
};
