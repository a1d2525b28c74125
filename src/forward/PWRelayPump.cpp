#include "PWRelayPump.h"

#include <asio/post.hpp>

#include <exception>

namespace {
// Fills per turn before other connections get their turn on the relay thread.
const int FillsPerTurn = 8;
} // namespace

PWRelayPump::PWRelayPump(asio::ip::tcp::socket &from, asio::ip::tcp::socket &to, PWRelaySplicer *splicer,
                         PWRelayBufferStock &buffers)
    : From(from), To(to), Carrier(splicer, buffers) {}

void PWRelayPump::Start(const std::shared_ptr<PWRelayPumpOwner> &owner, Opening opening) {
    if (opening == WaitFirst)
        Wait(From, asio::socket_base::wait_read, owner);
    else
        Run(owner);
}

void PWRelayPump::Run(const Keep &owner) {
    try {
        Move(owner);
    } catch (const std::exception &failure) {
        Done = true;
        owner->PumpFailed(*this, failure.what());
    }
}

// Drain what is held, then fill again, until a socket has to be waited for. A short fill means the
// source had nothing more at that moment, so after passing it on the pump waits instead of asking
// again; the wait itself checks readiness, so nothing that arrived meanwhile is missed.
void PWRelayPump::Move(const Keep &owner) {
    std::error_code ec;
    bool filled = false;
    for (int fills = 0;;) {
        if (Carrier.Pending() != 0) {
            Carrier.Drain(To, ec);
            if (ec == asio::error::would_block || (!ec && Carrier.Pending() != 0))
                return Wait(To, asio::socket_base::wait_write, owner);
            if (ec)
                return Finish(owner, ec);
        }
        if (SourceEnded) {
            std::error_code ignored;
            To.shutdown(asio::socket_base::shutdown_send, ignored);
            return Finish(owner, {});
        }
        if (filled && Carrier.LastFillShort())
            return WaitForSource(owner);
        if (fills++ == FillsPerTurn)
            return Yield(owner);
        Carrier.Fill(From, ec);
        filled = true;
        if (ec == asio::error::eof)
            SourceEnded = true;
        else if (ec == asio::error::would_block)
            return WaitForSource(owner);
        else if (ec)
            return Finish(owner, ec);
    }
}

// Nothing is in flight while waiting for the source, so the carrier's storage goes back to its stock.
void PWRelayPump::WaitForSource(const Keep &owner) {
    Carrier.Release();
    Wait(From, asio::socket_base::wait_read, owner);
}

void PWRelayPump::Wait(asio::ip::tcp::socket &socket, asio::socket_base::wait_type type, const Keep &owner) {
    socket.async_wait(type, [this, owner](const std::error_code &ec) {
        if (Done)
            return;
        if (ec)
            return Finish(owner, ec);
        Run(owner);
    });
}

void PWRelayPump::Yield(const Keep &owner) {
    asio::post(From.get_executor(), [this, owner] {
        if (!Done)
            Run(owner);
    });
}

void PWRelayPump::Finish(const Keep &owner, const std::error_code &ec) {
    Done = true;
    owner->PumpFinished(*this, ec);
}
