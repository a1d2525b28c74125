#pragma once
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>

class PWRelayBufferStock;
class PWRelayConnectionSet;
class PWRelayCredentials;
class PWPeerOwnerCheck;
class PWRelayHandlers;
class PWRelayResolver;
class PWRelaySplicer;

// What every connection of one running relay shares. All of it lives on the relay thread except the
// handlers and the connection set, which guard themselves.
struct PWRelayContext {
    asio::io_context &Io;
    PWRelayHandlers &Handlers;
    PWRelayConnectionSet &Connections;
    PWRelayResolver &Resolver;
    PWRelayBufferStock &Buffers;
    PWRelaySplicer *Splicer;                 // null: copy
    std::chrono::milliseconds ClientEndWait; // how long a client may stay quiet once the server has ended
    uint16_t ListenPort = 0; // where the relay accepts now: a destination there on this machine is a loop
    const PWPeerOwnerCheck *Owners = nullptr; // who of this machine may send; null: every local user
    // Where a route that signs in with OAuth gets its token; null: such routes are refused. The engine
    // keeps it alive while the relay runs.
    PWRelayCredentials *Credentials = nullptr;
};
