#pragma once
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Name lookups for destination hosts, off the relay thread. Each lookup runs on a thread of its own
// and its result comes back as a call on the relay thread. A lookup still running when the resolver
// is destroyed is abandoned: its result is dropped, so stopping never waits for a slow name server.
class PWRelayResolver {
public:
    using Endpoints = std::vector<asio::ip::tcp::endpoint>;
    // Called on the relay thread; empty endpoints when the name could not be resolved. The callback
    // must not own relay objects: an abandoned lookup destroys it on the lookup's thread.
    using Callback = std::function<void(const Endpoints &endpoints)>;

    explicit PWRelayResolver(asio::io_context &io);
    ~PWRelayResolver();
    PWRelayResolver(const PWRelayResolver &) = delete;
    PWRelayResolver &operator=(const PWRelayResolver &) = delete;

    // Every address of host, in the order the system gives them.
    void Resolve(const std::string &host, uint16_t port, Callback done);

private:
    struct Target {
        std::mutex Lock;
        asio::io_context *Io = nullptr;
    };
    std::shared_ptr<Target> Shared;
};
