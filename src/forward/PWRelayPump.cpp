#include "PWRelayPump.h"

#include "PWRelayGuard.h"

#include <asio/post.hpp>

#include <utility>

namespace {
// Fills per turn before other connections get their turn on the relay thread.
const int FillsPerTurn = 8;
} // namespace

PWRelayPump::PWRelayPump(asio::ip::tcp::socket &from, asio::ip::tcp::socket &to, PWRelaySplicer *splicer,
                         PWRelayBufferStock &buffers)
    : From(from), To(to), Carrier(splicer, buffers) {}

template <class Work> void PWRelayPump::Guarded(const Keep &owner, Work &&work) {
    PWRelayGuarded(work, [&](const char *message) {
        Done = true;
        owner->PumpFailed(*this, message);
    });
}

void PWRelayPump::WaitFor(asio::ip::tcp::socket &socket, asio::socket_base::wait_type what, const Keep &owner,
                          void (PWRelayPump::*next)(const Keep &)) {
    PWRelayWait(
        socket, what, [this] { return Done; },
        [this, owner, next](const std::error_code &ec) {
            if (ec)
                return Finish(owner, ec);
            Guarded(owner, [&] { (this->*next)(owner); });
        });
}

void PWRelayPump::Start(const std::shared_ptr<PWRelayPumpOwner> &owner) {
    Listen(owner);
}

void PWRelayPump::Unwatch(PWRelaySplicer *splicer) {
    Unwatched = true;
    if (!Carrier.Splicing())
        SpliceWhenEmpty = splicer;
}

void PWRelayPump::PassOnEnd() {
    std::error_code ignored;
    To.shutdown(asio::socket_base::shutdown_send, ignored);
}

// Asio tries the read at once, and after a read that emptied the socket it waits for the next
// bytes without asking again, so a line of conversation costs one read and one write.
void PWRelayPump::Listen(const Keep &owner) {
    From.async_read_some(asio::buffer(Small), [this, owner](const std::error_code &ec, std::size_t size) {
        if (!Done)
            Guarded(owner, [&] { Heard(owner, ec, size); });
    });
}

void PWRelayPump::Heard(const Keep &owner, const std::error_code &ec, std::size_t size) {
    if (ec)
        return Finish(owner, ec == asio::error::eof ? std::error_code() : ec);
    MovedBytes += size;
    Show(Small, size);
    if (size < SmallRead) {
        LineBegin = 0;
        LineEnd = size;
        return SendLine(owner);
    }
    std::error_code put;
    Carrier.Put(Small, size, put);
    if (put)
        return Finish(owner, put);
    Move(owner);
}

void PWRelayPump::SendLine(const Keep &owner) {
    while (LineBegin < LineEnd) {
        std::error_code ec;
        LineBegin += To.write_some(asio::buffer(Small + LineBegin, LineEnd - LineBegin), ec);
        if (ec == asio::error::would_block)
            return WaitForRoom(owner);
        if (ec)
            return Finish(owner, ec);
    }
    LineBegin = LineEnd = 0;
    Listen(owner);
}

// Fill while the source has more and the carrier has room, drain, and wait once the source had
// nothing more at that moment. While a transfer streams, the pump waits for the socket itself and
// goes on filling the carrier; once a turn brings no more than a small read would, it goes back to
// listening with the small read.
void PWRelayPump::Move(const Keep &owner) {
    std::error_code ec;
    bool sourceDry = false;
    bool sourceEnded = false;
    std::size_t moved = 0;
    for (int fills = 0;;) {
        if (SpliceWhenEmpty && Carrier.Pending() == 0)
            Carrier.StartSplicing(std::exchange(SpliceWhenEmpty, nullptr));
        if (!sourceDry && !sourceEnded && Carrier.HasRoom()) {
            if (fills++ == FillsPerTurn)
                return Yield(owner);
            const std::size_t filled = Carrier.Fill(From, ec);
            moved += filled;
            MovedBytes += filled;
            if (filled)
                Show(Carrier.Copied(filled), filled);
            if (ec == asio::error::eof)
                sourceEnded = true;
            else if (ec == asio::error::would_block)
                sourceDry = true;
            else if (ec)
                return Finish(owner, ec);
            else
                sourceDry = Carrier.LastFillShort();
        }
        if (Carrier.Pending() != 0) {
            Carrier.Drain(To, ec);
            if (ec == asio::error::would_block || (!ec && Carrier.Pending() != 0))
                return WaitForRoom(owner);
            if (ec)
                return Finish(owner, ec);
        }
        if (sourceEnded)
            return Finish(owner, {});
        if (sourceDry) {
            Carrier.Release();
            return moved > SmallRead ? WaitForSource(owner) : Listen(owner);
        }
    }
}

void PWRelayPump::WaitForSource(const Keep &owner) {
    WaitFor(From, asio::socket_base::wait_read, owner, &PWRelayPump::Move);
}

void PWRelayPump::Resume(const Keep &owner) {
    if (LineBegin < LineEnd)
        SendLine(owner);
    else
        Move(owner);
}

void PWRelayPump::WaitForRoom(const Keep &owner) {
    WaitFor(To, asio::socket_base::wait_write, owner, &PWRelayPump::Resume);
}

void PWRelayPump::Yield(const Keep &owner) {
    asio::post(From.get_executor(), [this, owner] {
        if (!Done)
            Guarded(owner, [&] { Move(owner); });
    });
}

void PWRelayPump::Show(const char *data, std::size_t size) const {
    if (Watching && !Unwatched)
        Watching(data, size);
}

void PWRelayPump::Finish(const Keep &owner, const std::error_code &ec) {
    Done = true;
    owner->PumpFinished(*this, ec);
}
