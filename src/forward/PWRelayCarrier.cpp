/*
 * Moves one direction's bytes either through a kernel pipe from the splicer or through a copy
 * buffer from the stock, chosen per call by whether Splicer is set. Held counts bytes in flight in
 * both modes, while Begin and End mark the unsent part of the copy buffer. SwitchToCopying moves
 * the pipe's bytes into the buffer and clears Splicer; only StartSplicing on an empty carrier sets
 * it again. On destruction, an empty pipe goes back through Release, and one still holding bytes
 * goes to Discard.
 */
#include "PWRelayCarrier.h"

#include <cerrno>
#include <cstring>

namespace {
// What a kernel says when it cannot splice between these descriptors at all.
bool SpliceRefused(long result) {
    // Results are negative errno values; these three let the caller fall back to copying instead
    // of failing the connection.
    return result == -EINVAL || result == -ENOSYS || result == -EOPNOTSUPP;
}

std::error_code SpliceError(long result) {
    // Mapping EAGAIN to would_block gives callers the same code the copy path's non-blocking
    // socket calls report.
    if (result == -EAGAIN)
        return asio::error::would_block;
    return std::error_code(static_cast<int>(-result), std::system_category());
}
} // namespace

PWRelayCarrier::PWRelayCarrier(PWRelaySplicer *splicer, PWRelayBufferStock &buffers)
    : Splicer(splicer), Buffers(buffers) {}

PWRelayCarrier::~PWRelayCarrier() {
    if (Splicer && Pipe.IsOpen()) {
        if (Held == 0)
            Splicer->Release(Pipe);
        else
            Splicer->Discard(Pipe);
    }
}

std::size_t PWRelayCarrier::Fill(asio::ip::tcp::socket &from, std::error_code &ec) {
    ec.clear();
    return Splicer ? SpliceFill(from, ec) : CopyFill(from, ec);
}

std::size_t PWRelayCarrier::Drain(asio::ip::tcp::socket &to, std::error_code &ec) {
    ec.clear();
    return Splicer ? SpliceDrain(to, ec) : CopyDrain(to, ec);
}

// In copy mode, room is measured from End, not Held: space before Begin is reused only once a full
// drain resets both to 0.
bool PWRelayCarrier::HasRoom() const {
    return Splicer ? Held < Splicer->PipeCapacity() : End < Buffers.BufferSize();
}

void PWRelayCarrier::Put(const char *data, std::size_t size, std::error_code &ec) {
    ec.clear();
    // With the carrier empty, SwitchToCopying moves nothing and succeeds, so a pipe that cannot be
    // had normally means copying instead.
    if (Splicer && !Pipe.IsOpen() && !Splicer->Acquire(Pipe) && !SwitchToCopying()) {
        ec = asio::error::no_buffer_space;
        return;
    }
    if (!Splicer) {
        if (!Buffer)
            Buffer = Buffers.Acquire();
        // Relies on the rule that the carrier is empty and on size fitting in one buffer.
        std::memcpy(Buffer.get() + End, data, size);
        End += size;
        Held += size;
        return;
    }
    const long put = Splicer->Put(Pipe, data, size);
    // Only a complete put is counted; a negative result carries the kernel's error.
    if (put == static_cast<long>(size))
        Held += size;
    else
        ec = put < 0 ? SpliceError(put) : asio::error::no_buffer_space;
}

void PWRelayCarrier::Release() {
    // Storage is kept while any byte remains.
    if (Held != 0)
        return;
    if (Splicer)
        Splicer->Release(Pipe);
    else if (Buffer)
        Buffers.Release(std::move(Buffer));
    Begin = End = 0;
}

void PWRelayCarrier::StartSplicing(PWRelaySplicer *splicer) {
    // Ignored while already splicing or while bytes remain; any copy buffer goes back to the stock
    // first.
    if (Splicer || Held != 0)
        return;
    Release();
    Splicer = splicer;
}

std::size_t PWRelayCarrier::SpliceFill(asio::ip::tcp::socket &from, std::error_code &ec) {
    if (!Pipe.IsOpen() && !Splicer->Acquire(Pipe)) {
        if (SwitchToCopying())
            return CopyFill(from, ec);
        ec = asio::error::no_buffer_space;
        return 0;
    }
    // Example: with 1000 bytes held and a capacity of 4096, at most 3096 more are spliced in, and
    // Short is set if fewer arrive.
    const std::size_t room = Splicer->PipeCapacity() - Held;
    const long moved = Splicer->In(from.native_handle(), Pipe, room);
    if (moved > 0) {
        Held += static_cast<std::size_t>(moved);
        Short = static_cast<std::size_t>(moved) < room;
        return static_cast<std::size_t>(moved);
    }
    // Zero from the kernel is the peer's orderly close, reported as eof like a zero-length read.
    if (moved == 0)
        ec = asio::error::eof;
    else if (SpliceRefused(moved) && SwitchToCopying())
        return CopyFill(from, ec);
    else
        ec = SpliceError(moved);
    return 0;
}

std::size_t PWRelayCarrier::SpliceDrain(asio::ip::tcp::socket &to, std::error_code &ec) {
    // Asks for everything held; a partial move leaves the rest in the pipe for the next Drain.
    const long moved = Splicer->Out(Pipe, to.native_handle(), Held);
    if (moved > 0) {
        Held -= static_cast<std::size_t>(moved);
        return static_cast<std::size_t>(moved);
    }
    if (SpliceRefused(moved) && SwitchToCopying())
        return CopyDrain(to, ec);
    // A zero result is reported as broken_pipe.
    ec = moved == 0 ? asio::error::broken_pipe : SpliceError(moved);
    return 0;
}

std::size_t PWRelayCarrier::CopyFill(asio::ip::tcp::socket &from, std::error_code &ec) {
    if (!Buffer)
        Buffer = Buffers.Acquire();
    const std::size_t room = Buffers.BufferSize() - End;
    // On would_block or eof, read_some returns 0, so the counters stay as they were and Short is
    // set.
    const std::size_t moved = from.read_some(asio::buffer(Buffer.get() + End, room), ec);
    End += moved;
    Held += moved;
    Short = moved < room;
    return moved;
}

std::size_t PWRelayCarrier::CopyDrain(asio::ip::tcp::socket &to, std::error_code &ec) {
    // After a full drain, Begin and End go back to 0 so the next fill has the whole buffer.
    const std::size_t moved = to.write_some(asio::buffer(Buffer.get() + Begin, End - Begin), ec);
    Begin += moved;
    Held -= moved;
    if (Begin == End)
        Begin = End = 0;
    return moved;
}

// Bytes already in the pipe are read back into the buffer first, keeping their order. A pipe holds
// at most what a copy buffer does, so they always fit.
bool PWRelayCarrier::SwitchToCopying() {
    // A pipe holding more than one buffer can take cannot be moved over, so the carrier keeps
    // splicing.
    if (Held > Buffers.BufferSize())
        return false;
    if (!Buffer)
        Buffer = Buffers.Acquire();
    Begin = 0;
    End = 0;
    while (End < Held) {
        const long taken = Splicer->Take(Pipe, Buffer.get() + End, Held - End);
        // A failed or empty take returns false with Splicer still set.
        if (taken <= 0)
            return false;
        End += static_cast<std::size_t>(taken);
    }
    if (Pipe.IsOpen())
        Splicer->Release(Pipe);
    // From here on, Fill, Drain and HasRoom take the copy path until StartSplicing.
    Splicer = nullptr;
    return true;
}
