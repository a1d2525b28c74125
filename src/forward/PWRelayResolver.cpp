/*
 * Runs each name lookup on a detached thread of its own and posts the result to the io_context,
 * but only while the resolver still lives. The resolver and every lookup thread share one Target:
 * the destructor clears its Io under its Lock, so a later result is dropped instead of posted.
 */
#include "PWRelayResolver.h"

#include <asio/post.hpp>

#include <cstring>
#include <netdb.h>
#include <thread>
#include <utility>

namespace {
// Asks for addresses only, with no service; the port is set on each endpoint afterwards. A failed
// lookup gives an empty list, and an address too large for an endpoint is skipped.
PWRelayResolver::Endpoints Lookup(const std::string &host, uint16_t port) {
    PWRelayResolver::Endpoints endpoints;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return endpoints;
    for (addrinfo *entry = found; entry; entry = entry->ai_next) {
        asio::ip::tcp::endpoint endpoint;
        if (entry->ai_addrlen > endpoint.capacity())
            continue;
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.port(port);
        endpoints.push_back(endpoint);
    }
    freeaddrinfo(found);
    return endpoints;
}
} // namespace

PWRelayResolver::PWRelayResolver(asio::io_context &io) : Shared(std::make_shared<Target>()) {
    Shared->Io = &io;
}

PWRelayResolver::~PWRelayResolver() {
    std::lock_guard<std::mutex> lock(Shared->Lock);
    Shared->Io = nullptr;
}

void PWRelayResolver::Resolve(const std::string &host, uint16_t port, Callback done) {
    // target copies Shared, so the Target outlives the resolver for as long as the thread runs.
    std::thread([target = Shared, host, port, done = std::move(done)]() mutable {
        Endpoints endpoints = Lookup(host, port);
        std::lock_guard<std::mutex> lock(target->Lock);
        // The lock is held across the post, so the destructor cannot clear Io between this check
        // and the post.
        if (target->Io)
            asio::post(*target->Io, [done = std::move(done), endpoints = std::move(endpoints)] { done(endpoints); });
    }).detach();
}
