#pragma once
#include <QByteArray>

#include <cstdint>
#include <span>

// The ICMP messages of the trace route (RFC 792) and the strict reading of what comes back.
//
// IPv4 header (only raw sockets receive it; IHL x 4 = 20 to 60 bytes):
//    0       4       8               16              24             31
//   | ver=4 |  IHL  |      TOS      |          total length           |
//   |        identification         | flags |     fragment offset     |
//   |      TTL      | protocol = 1  |         header checksum         |
//   |                        source address                           |
//   |                      destination address                        |
//   |                      options (IHL > 5) ...                      |
//
// Echo request (type 8) and echo reply (type 0), 8 bytes of header and the echo data:
//   |  type  |  code = 0  |              checksum                      |
//   |       identifier    |              sequence                      |
//   |  data: the request's bytes, echoed back unchanged in the reply ...|
//
// Error reports: time exceeded (11), destination unreachable (3), parameter problem (12):
//   |  type  |    code    |              checksum                      |
//   |                     unused (4 bytes)                             |
//   |  the original IPv4 header, then at least the first 8 bytes of    |
//   |  the original message (our echo request: type 8, id, sequence)   |
//
// A reply is ours only when it answers the probe in flight: same identifier (raw sockets; the
// kernel matches it for datagram sockets), same sequence, same destination, the echo data intact.
// Anything short, truncated, mis-summed or answering someone else is foreign and ignored; the
// readers never look past the bytes they are given.

inline constexpr std::uint8_t IcmpEchoReply = 0;
inline constexpr std::uint8_t IcmpUnreachable = 3;
inline constexpr std::uint8_t IcmpEchoRequest = 8;
inline constexpr std::uint8_t IcmpTimeExceeded = 11;
inline constexpr std::uint8_t IcmpParameterProblem = 12;

// The probe a reply must answer. Addresses in host order.
struct PWIcmpProbe {
    std::uint32_t Destination = 0;
    std::uint16_t Identifier = 0;
    std::uint16_t Sequence = 0;
    QByteArray Data; // the echo data sent
};

enum class PWIcmpAnswer {
    Foreign,      // not an answer to the probe: ignore it and keep waiting
    EchoReply,    // the destination answered
    TimeExceeded, // a router on the way reported the TTL as exceeded in transit
    Error,        // the probe was refused (unreachable, parameter problem): no answer
};

struct PWIcmpReply {
    PWIcmpAnswer Kind = PWIcmpAnswer::Foreign;
    std::uint32_t From = 0; // the answering node, host order
};

class PWIcmpPacket {
public:
    // The echo data of a probe: size bytes of a fixed pattern.
    static QByteArray EchoData(int size);
    // An echo request with its checksum.
    static QByteArray EchoRequest(std::uint16_t identifier, std::uint16_t sequence, const QByteArray &data);
    // The Internet checksum (RFC 1071); 0 over a message that carries a correct checksum.
    static std::uint16_t Checksum(std::span<const std::uint8_t> bytes);

    // A datagram as a raw ICMP socket receives it, IPv4 header first.
    static PWIcmpReply FromRawDatagram(std::span<const std::uint8_t> datagram, const PWIcmpProbe &probe);
    // A message as a datagram (ping) socket receives it, without IP header, sent by from.
    static PWIcmpReply FromPingMessage(std::span<const std::uint8_t> message, std::uint32_t from,
                                       const PWIcmpProbe &probe);
    // An ICMP error the kernel queued for a datagram socket: the report's type and code, the node that
    // sent it, and the original request as the kernel returns it (ICMP header first).
    static PWIcmpReply FromQueuedError(std::uint8_t type, std::uint8_t code, std::uint32_t offender,
                                       std::span<const std::uint8_t> original, const PWIcmpProbe &probe);

private:
    static PWIcmpAnswer ErrorKind(std::uint8_t type, std::uint8_t code);
    static bool IsOurEchoReply(std::span<const std::uint8_t> message, const PWIcmpProbe &probe, bool checkIdentifier);
    static bool QuotesOurRequest(std::span<const std::uint8_t> quoted, const PWIcmpProbe &probe);
};
