/*
 * Builds ICMP echo requests and decides whether an incoming packet answers a given probe. There
 * are three entry points for three forms of answer. FromRawDatagram parses a whole IPv4 datagram,
 * FromPingMessage takes a bare ICMP message with the sender supplied, and FromQueuedError takes
 * the type, code, offender and quoted original of an error. They share ErrorKind, IsOurEchoReply
 * and QuotesOurRequest, and return a default reply for packets that are not ours.
 */
#include "PWIcmpPacket.h"

#include <algorithm>

namespace {

constexpr std::size_t IcmpHeaderSize = 8;
constexpr std::size_t MinIpHeaderSize = 20;
constexpr std::uint8_t IcmpProtocol = 1;
constexpr std::uint8_t TtlExceededInTransit = 0;

std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Values are read in network byte order, so bytes 0x01 0x02 give 0x0102.
    return std::uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

// The IPv4 datagram's header length and its payload (cut to the total length), or an empty payload
// when the header is not a plausible IPv4 header of ours or the datagram is truncated.
struct IpDatagram {
    bool Valid = false;
    std::uint32_t Source = 0;
    std::uint32_t Destination = 0;
    std::uint8_t Protocol = 0;
    std::span<const std::uint8_t> Payload;
};

// A quoted header (inside an error report) may come with a payload shorter than its total length.
IpDatagram ReadIpHeader(std::span<const std::uint8_t> bytes, bool allowTruncated) {
    IpDatagram datagram;
    if (bytes.size() < MinIpHeaderSize || (bytes[0] >> 4) != 4)
        return datagram;
    // The low nibble counts 32-bit words: a first byte of 0x45 gives a 20-byte header, and 0x46
    // gives a 24-byte one.
    const std::size_t headerSize = std::size_t(bytes[0] & 0x0f) * 4;
    const std::size_t totalSize = Read16(bytes, 2);
    if (headerSize < MinIpHeaderSize || totalSize < headerSize || bytes.size() < headerSize)
        return datagram;
    if (!allowTruncated && bytes.size() < totalSize)
        return datagram;
    datagram.Valid = true;
    datagram.Protocol = bytes[9];
    datagram.Source = Read32(bytes, 12);
    datagram.Destination = Read32(bytes, 16);
    // The payload ends at the total length, or at the buffer end for an allowed truncation. A
    // 28-byte quote with total length 84 and a 20-byte header gives an 8-byte payload.
    datagram.Payload = bytes.subspan(headerSize, std::min(bytes.size(), totalSize) - headerSize);
    return datagram;
}

} // namespace

QByteArray PWIcmpPacket::EchoData(int size) {
    QByteArray data(std::max(size, 0), '\0');
    // The bytes cycle from 0x20 to 0x7e, so size 3 gives 0x20 0x21 0x22 and index 95 wraps to
    // 0x20. A negative size gives no data.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(0x20 + i % 0x5f);
    return data;
}

QByteArray PWIcmpPacket::EchoRequest(std::uint16_t identifier, std::uint16_t sequence, const QByteArray &data) {
    QByteArray message(IcmpHeaderSize, '\0');
    message[0] = char(IcmpEchoRequest);
    message[4] = char(identifier >> 8);
    message[5] = char(identifier & 0xff);
    message[6] = char(sequence >> 8);
    message[7] = char(sequence & 0xff);
    // The checksum bytes are still zero while the sum is taken, so once they are filled in,
    // Checksum of the finished message returns 0.
    message += data;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(message.constData());
    const std::uint16_t sum = Checksum({bytes, std::size_t(message.size())});
    message[2] = char(sum >> 8);
    message[3] = char(sum & 0xff);
    return message;
}

std::uint16_t PWIcmpPacket::Checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += Read16(bytes, i);
    // An odd last byte counts as the high half of a word padded with zero.
    if (bytes.size() % 2)
        sum += std::uint32_t(bytes.back()) << 8;
    // Carries fold into the low 16 bits: 0x1FFFE becomes 0xFFFF, whose complement 0 marks a
    // correct message.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum);
}

PWIcmpAnswer PWIcmpPacket::ErrorKind(std::uint8_t type, std::uint8_t code) {
    // Only code 0 means a hop was reached in transit; any other time-exceeded code ends the probe
    // as an error.
    if (type == IcmpTimeExceeded)
        return code == TtlExceededInTransit ? PWIcmpAnswer::TimeExceeded : PWIcmpAnswer::Error;
    if (type == IcmpUnreachable || type == IcmpParameterProblem)
        return PWIcmpAnswer::Error;
    return PWIcmpAnswer::Foreign; // redirects, source quench, ...: the probe went on
}

bool PWIcmpPacket::IsOurEchoReply(std::span<const std::uint8_t> message, const PWIcmpProbe &probe,
                                  bool checkIdentifier) {
    // The length must equal the header plus the sent data exactly, so truncated or padded replies
    // are rejected. FromPingMessage skips the identifier check.
    if (message.size() != IcmpHeaderSize + std::size_t(probe.Data.size()) || message[0] != IcmpEchoReply ||
        message[1] != 0)
        return false;
    if ((checkIdentifier && Read16(message, 4) != probe.Identifier) || Read16(message, 6) != probe.Sequence)
        return false;
    const auto *data = reinterpret_cast<const std::uint8_t *>(probe.Data.constData());
    return std::equal(message.begin() + IcmpHeaderSize, message.end(), data);
}

// The quoted original must be our request: at least its 8-byte header, the data as far as quoted.
bool PWIcmpPacket::QuotesOurRequest(std::span<const std::uint8_t> quoted, const PWIcmpProbe &probe) {
    if (quoted.size() < IcmpHeaderSize || quoted[0] != IcmpEchoRequest || Read16(quoted, 6) != probe.Sequence)
        return false;
    // Only the quoted part of the data is compared. A quote of just the 8-byte header therefore
    // matches on type and sequence alone, and the identifier is not checked here.
    const std::size_t shown = std::min(quoted.size() - IcmpHeaderSize, std::size_t(probe.Data.size()));
    const auto *data = reinterpret_cast<const std::uint8_t *>(probe.Data.constData());
    return std::equal(quoted.begin() + IcmpHeaderSize, quoted.begin() + IcmpHeaderSize + shown, data);
}

PWIcmpReply PWIcmpPacket::FromRawDatagram(std::span<const std::uint8_t> datagram, const PWIcmpProbe &probe) {
    const IpDatagram outer = ReadIpHeader(datagram, false);
    const auto message = outer.Payload;
    // The checksum over the whole ICMP message must come out as 0.
    if (!outer.Valid || outer.Protocol != IcmpProtocol || message.size() < IcmpHeaderSize || Checksum(message) != 0)
        return {};
    if (message[0] == IcmpEchoReply)
        return IsOurEchoReply(message, probe, true) ? PWIcmpReply{PWIcmpAnswer::EchoReply, outer.Source}
                                                    : PWIcmpReply{};
    const PWIcmpAnswer kind = ErrorKind(message[0], message[1]);
    const IpDatagram inner = ReadIpHeader(message.subspan(IcmpHeaderSize), true);
    // The quoted datagram must be ICMP sent to the probe's destination before its identifier is
    // checked.
    if (kind == PWIcmpAnswer::Foreign || !inner.Valid || inner.Protocol != IcmpProtocol ||
        inner.Destination != probe.Destination)
        return {};
    const auto quoted = inner.Payload;
    if (!QuotesOurRequest(quoted, probe) || Read16(quoted, 4) != probe.Identifier)
        return {};
    return {kind, outer.Source};
}

PWIcmpReply PWIcmpPacket::FromPingMessage(std::span<const std::uint8_t> message, std::uint32_t from,
                                          const PWIcmpProbe &probe) {
    if (!IsOurEchoReply(message, probe, false))
        return {};
    return {PWIcmpAnswer::EchoReply, from};
}

PWIcmpReply PWIcmpPacket::FromQueuedError(std::uint8_t type, std::uint8_t code, std::uint32_t offender,
                                          std::span<const std::uint8_t> original, const PWIcmpProbe &probe) {
    const PWIcmpAnswer kind = ErrorKind(type, code);
    // No identifier is checked here; only the type, the code and the quoted request decide.
    if (kind == PWIcmpAnswer::Foreign || !QuotesOurRequest(original, probe))
        return {};
    return {kind, offender};
}
