/*
 * Builds ICMP messages and IPv4 datagrams byte by byte, then checks that PWIcmpPacket accepts only
 * answers to the probe it is given. Raw datagrams (IP header included), ping-socket messages (ICMP
 * only, with the sender given) and queued socket errors (type, code, sender and quoted request
 * given separately) each have their own reader. Rows change one field of a valid answer and expect
 * Foreign with a zero From whenever anything fails to match.
 */
#include "PWIcmpPacket.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr std::uint32_t Here = 0x0a4d0102;        // 10.77.1.2
constexpr std::uint32_t Router = 0x0a4d0101;      // 10.77.1.1
constexpr std::uint32_t Destination = 0x0a4d0302; // 10.77.3.2

// Destination, identifier, sequence and 56 bytes of echo data; with the 8 header bytes, this makes
// the 64-byte request checked below.
PWIcmpProbe Probe() {
    return {Destination, 0x1234, 7, PWIcmpPacket::EchoData(56)};
}

// Views the array's bytes without copying, so the array must outlive the span.
std::span<const std::uint8_t> Span(const QByteArray &bytes) {
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

// Writes the most significant byte first, the order used in network headers.
void Put16(QByteArray &bytes, int at, std::uint16_t value) {
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}

void Put32(QByteArray &bytes, int at, std::uint32_t value) {
    Put16(bytes, at, std::uint16_t(value >> 16));
    Put16(bytes, at + 2, std::uint16_t(value & 0xffff));
}

// Minimal 20-byte IPv4 header. Byte 0 gives version 4 and a header of five 32-bit words, bytes 2
// and 3 the total length, byte 8 a TTL of 64, and byte 9 protocol 1 (ICMP), followed by the source
// and destination addresses. Its checksum field stays zero.
QByteArray IpHeader(std::uint32_t source, std::uint32_t destination, int payloadSize) {
    QByteArray header(20, '\0');
    header[0] = char(0x45);
    Put16(header, 2, std::uint16_t(20 + payloadSize));
    header[8] = char(64);
    header[9] = char(1);
    Put32(header, 12, source);
    Put32(header, 16, destination);
    return header;
}

// The checksum field lies inside the summed bytes, so it is zeroed first. Summing the finished
// message then gives 0, as the first test checks.
void Resum(QByteArray &message) {
    Put16(message, 2, 0);
    Put16(message, 2, PWIcmpPacket::Checksum(Span(message)));
}

// A reply has the same layout as a request, so only the type changes before the checksum is
// redone.
QByteArray EchoReplyMessage(const PWIcmpProbe &probe) {
    QByteArray message = PWIcmpPacket::EchoRequest(probe.Identifier, probe.Sequence, probe.Data);
    message[0] = char(IcmpEchoReply);
    Resum(message);
    return message;
}

// A router's report quoting the request of probe (as sent from Here), cut to quotedSize bytes of ICMP.
QByteArray ReportMessage(std::uint8_t type, std::uint8_t code, const PWIcmpProbe &probe, int quotedSize = 64) {
    // The quoted header names Here as sender and the probe's destination as target, as the router
    // saw the request. quotedSize cuts the quoted ICMP; 8, for example, keeps only its header with
    // identifier and sequence.
    const QByteArray request = PWIcmpPacket::EchoRequest(probe.Identifier, probe.Sequence, probe.Data);
    // 8-byte ICMP header; bytes 4 to 7 stay zero.
    QByteArray message(8, '\0');
    message[0] = char(type);
    message[1] = char(code);
    message += IpHeader(Here, probe.Destination, int(request.size())) + request.left(quotedSize);
    Resum(message);
    return message;
}

// Wraps message as if sent from source to Here.
QByteArray Datagram(std::uint32_t source, const QByteArray &message) {
    return IpHeader(source, Here, int(message.size())) + message;
}

struct RawRow {
    const char *Name;
    QByteArray Bytes;
    PWIcmpAnswer Kind;
    std::uint32_t From;
};

} // namespace

TEST(PWIcmpPacket, EchoRequestCarriesItsFieldsAndAValidChecksum) {
    const QByteArray request = PWIcmpPacket::EchoRequest(0xabcd, 0x0102, PWIcmpPacket::EchoData(56));
    ASSERT_EQ(request.size(), 64);
    EXPECT_EQ(std::uint8_t(request[0]), IcmpEchoRequest);
    // Identifier 0xabcd is stored high byte first at offset 4; the sequence 0x0102 ends with its
    // low byte at offset 7.
    EXPECT_EQ(std::uint8_t(request[4]), 0xab);
    EXPECT_EQ(std::uint8_t(request[7]), 0x02);
    EXPECT_EQ(PWIcmpPacket::Checksum(Span(request)), 0);
    // A fixed input with a known sum, checking the arithmetic itself rather than only a zero
    // result.
    EXPECT_EQ(PWIcmpPacket::Checksum(Span(QByteArray::fromHex("0001f203f4f5f6f7"))), 0x220d); // RFC 1071
}

TEST(PWIcmpPacket, RawDatagramsAreReadStrictly) {
    const PWIcmpProbe probe = Probe();
    PWIcmpProbe other = probe;
    const QByteArray reply = Datagram(Destination, EchoReplyMessage(probe));
    const QByteArray exceeded = Datagram(Router, ReportMessage(IcmpTimeExceeded, 0, probe));
    // Only Time Exceeded with code 0 counts as TimeExceeded. Code 1 and Unreachable become Error,
    // and other types such as 5 are Foreign. A report quoting 8 bytes of ICMP is enough; 7 are
    // not.
    std::vector<RawRow> rows = {
        {"echo reply", reply, PWIcmpAnswer::EchoReply, Destination},
        {"time exceeded", exceeded, PWIcmpAnswer::TimeExceeded, Router},
        {"time exceeded quoting only 8 bytes", Datagram(Router, ReportMessage(IcmpTimeExceeded, 0, probe, 8)),
         PWIcmpAnswer::TimeExceeded, Router},
        {"unreachable", Datagram(Router, ReportMessage(IcmpUnreachable, 1, probe)), PWIcmpAnswer::Error, Router},
        {"reassembly timeout", Datagram(Router, ReportMessage(IcmpTimeExceeded, 1, probe)), PWIcmpAnswer::Error,
         Router},
        {"redirect", Datagram(Router, ReportMessage(5, 1, probe)), PWIcmpAnswer::Foreign, 0},
        {"report quoting 7 bytes", Datagram(Router, ReportMessage(IcmpTimeExceeded, 0, probe, 7)),
         PWIcmpAnswer::Foreign, 0},
        {"reply truncated", reply.left(reply.size() - 1), PWIcmpAnswer::Foreign, 0},
        {"reply header only", reply.left(20), PWIcmpAnswer::Foreign, 0},
        {"empty", QByteArray(), PWIcmpAnswer::Foreign, 0},
        {"our own request", Datagram(Here, PWIcmpPacket::EchoRequest(probe.Identifier, probe.Sequence, probe.Data)),
         PWIcmpAnswer::Foreign, 0},
    };
    // other is reset to probe before each change, so every added row differs in one field only;
    // base picks whether a reply or a Time Exceeded report is rebuilt.
    const auto vary = [&](const char *name, const std::function<void(PWIcmpProbe &)> &change, const QByteArray &base) {
        other = probe;
        change(other);
        rows.push_back({name,
                        base == reply ? Datagram(Destination, EchoReplyMessage(other))
                                      : Datagram(Router, ReportMessage(IcmpTimeExceeded, 0, other)),
                        PWIcmpAnswer::Foreign, 0});
    };
    vary(
        "reply to another identifier", [](PWIcmpProbe &p) { p.Identifier ^= 1; }, reply);
    vary(
        "reply to another sequence", [](PWIcmpProbe &p) { p.Sequence += 1; }, reply);
    // Replies are matched on their data as well.
    vary(
        "reply with other data", [](PWIcmpProbe &p) { p.Data[10] = 'x'; }, reply);
    vary(
        "report for another identifier", [](PWIcmpProbe &p) { p.Identifier ^= 1; }, exceeded);
    vary(
        "report for an older sequence", [](PWIcmpProbe &p) { p.Sequence -= 1; }, exceeded);
    vary(
        "report for another destination", [](PWIcmpProbe &p) { p.Destination += 1; }, exceeded);

    QByteArray badSum = reply;
    // 28 bytes of IP and ICMP header come before byte 30, so it lies in the echo data, and
    // flipping a bit there breaks only the ICMP checksum.
    badSum[30] = char(badSum[30] ^ 0x40);
    rows.push_back({"bad checksum", badSum, PWIcmpAnswer::Foreign, 0});
    QByteArray longer = reply;
    // The total length claims 4 bytes more than were received.
    Put16(longer, 2, std::uint16_t(reply.size() + 4));
    rows.push_back({"total length past the end", longer, PWIcmpAnswer::Foreign, 0});
    QByteArray badHeaderLength = reply;
    // 0x4f claims a 60-byte header, more than the 40 bytes kept.
    badHeaderLength[0] = char(0x4f);
    rows.push_back({"header length past the end", badHeaderLength.left(40), PWIcmpAnswer::Foreign, 0});
    QByteArray notIcmp = reply;
    notIcmp[9] = char(17);
    rows.push_back({"not ICMP", notIcmp, PWIcmpAnswer::Foreign, 0});
    // Bytes after the stated total length are ignored.
    rows.push_back({"padded after total length", reply + QByteArray(6, '\0'), PWIcmpAnswer::EchoReply, Destination});

    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const PWIcmpReply parsed = PWIcmpPacket::FromRawDatagram(Span(row.Bytes), probe);
        EXPECT_EQ(parsed.Kind, row.Kind);
        EXPECT_EQ(parsed.From, row.From);
    }
}

TEST(PWIcmpPacket, PingSocketMessagesAndQueuedErrorsAreReadStrictly) {
    const PWIcmpProbe probe = Probe();
    const QByteArray reply = EchoReplyMessage(probe);
    PWIcmpProbe kernelId = probe;
    kernelId.Identifier = 0x9999; // the kernel chose the identifier: only the sequence tells
    EXPECT_EQ(PWIcmpPacket::FromPingMessage(Span(reply), Destination, kernelId).Kind, PWIcmpAnswer::EchoReply);
    EXPECT_EQ(PWIcmpPacket::FromPingMessage(Span(reply), Destination, probe).From, Destination);
    // One byte short of the 64-byte reply.
    EXPECT_EQ(PWIcmpPacket::FromPingMessage(Span(reply.left(63)), Destination, probe).Kind, PWIcmpAnswer::Foreign);
    PWIcmpProbe later = probe;
    later.Sequence += 1;
    EXPECT_EQ(PWIcmpPacket::FromPingMessage(Span(reply), Destination, later).Kind, PWIcmpAnswer::Foreign);

    // Identifier 0x4321 differs from the probe's, yet the rows below still match it, so this
    // reader also goes by sequence.
    const QByteArray original = PWIcmpPacket::EchoRequest(0x4321, probe.Sequence, probe.Data);
    struct Row {
        const char *Name;
        std::uint8_t Type;
        std::uint8_t Code;
        QByteArray Original;
        PWIcmpAnswer Kind;
    };
    // Parameter problem and Unreachable are Error, and source quench is Foreign. 12 quoted bytes
    // suffice but 7 do not; an older sequence, or a quoted reply instead of a request, is Foreign.
    const std::vector<Row> rows = {
        {"time exceeded", IcmpTimeExceeded, 0, original, PWIcmpAnswer::TimeExceeded},
        {"partly quoted", IcmpTimeExceeded, 0, original.left(12), PWIcmpAnswer::TimeExceeded},
        {"unreachable", IcmpUnreachable, 3, original, PWIcmpAnswer::Error},
        {"parameter problem", IcmpParameterProblem, 0, original, PWIcmpAnswer::Error},
        {"source quench", 4, 0, original, PWIcmpAnswer::Foreign},
        {"short original", IcmpTimeExceeded, 0, original.left(7), PWIcmpAnswer::Foreign},
        {"older request", IcmpTimeExceeded, 0, PWIcmpPacket::EchoRequest(1, probe.Sequence - 1, probe.Data),
         PWIcmpAnswer::Foreign},
        {"not a request", IcmpTimeExceeded, 0, reply, PWIcmpAnswer::Foreign},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const PWIcmpReply parsed = PWIcmpPacket::FromQueuedError(row.Type, row.Code, Router, Span(row.Original), probe);
        EXPECT_EQ(parsed.Kind, row.Kind);
        // From is the sender passed in, or 0 when the answer is Foreign.
        EXPECT_EQ(parsed.From, row.Kind == PWIcmpAnswer::Foreign ? 0u : Router);
    }
}
