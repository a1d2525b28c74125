#pragma once
#include "PWRelayBufferStock.h"
#include "PWRelaySplicer.h"

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <system_error>

// The bytes in flight of one relay direction: a pipe while splicing, else a copy buffer. It holds
// storage only while bytes are in it. Splicing falls back to copying when the kernel refuses it,
// taking any bytes already in the pipe along, so nothing is lost or reordered.
// Sockets must be in non-blocking mode. Used only on the relay thread.
class PWRelayCarrier {
public:
    // splicer may be null: copy from the start.
    PWRelayCarrier(PWRelaySplicer *splicer, PWRelayBufferStock &buffers);
    ~PWRelayCarrier();
    PWRelayCarrier(const PWRelayCarrier &) = delete;
    PWRelayCarrier &operator=(const PWRelayCarrier &) = delete;

    // Reads what the carrier has room for. ec: would_block (nothing there yet), eof, or a failure.
    std::size_t Fill(asio::ip::tcp::socket &from, std::error_code &ec);
    // Writes what it holds. ec: would_block (no room on the socket) or a failure.
    std::size_t Drain(asio::ip::tcp::socket &to, std::error_code &ec);
    // Takes bytes already read elsewhere, ahead of what Fill reads next; the carrier must be empty.
    void Put(const char *data, std::size_t size, std::error_code &ec);

    // The last size bytes Fill read, while they are in the copy buffer; null while splicing.
    const char *Copied(std::size_t size) const { return Splicer ? nullptr : Buffer.get() + End - size; }
    std::size_t Pending() const { return Held; }
    bool HasRoom() const;
    // The last Fill got less than there was room for: the socket had no more at that moment.
    bool LastFillShort() const { return Short; }
    bool Splicing() const { return Splicer != nullptr; }
    // Gives the empty storage back to its stock.
    void Release();
    // From now on through the kernel's zero-copy path; the carrier must be empty.
    void StartSplicing(PWRelaySplicer *splicer);

private:
    std::size_t SpliceFill(asio::ip::tcp::socket &from, std::error_code &ec);
    std::size_t SpliceDrain(asio::ip::tcp::socket &to, std::error_code &ec);
    std::size_t CopyFill(asio::ip::tcp::socket &from, std::error_code &ec);
    std::size_t CopyDrain(asio::ip::tcp::socket &to, std::error_code &ec);
    bool SwitchToCopying();

    PWRelaySplicer *Splicer;
    PWRelayBufferStock &Buffers;
    PWRelayPipe Pipe;
    std::unique_ptr<char[]> Buffer;
    std::size_t Begin = 0;
    std::size_t End = 0;
    std::size_t Held = 0;
    bool Short = false;
};
