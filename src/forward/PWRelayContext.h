#pragma once
#include <asio/io_context.hpp>

class PWRelayBufferStock;
class PWRelayConnectionSet;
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
    PWRelaySplicer *Splicer; // null: copy
};
