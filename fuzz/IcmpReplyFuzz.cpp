// fuzz-deps: pw_netdetect
// Every way an ICMP answer reaches the trace route: a raw socket's datagram, a ping socket's message,
// a queued error with its quoted original. The first byte picks the way; the probe is fixed so that
// inputs can match it and reach the deeper checks.
#include "PWIcmpPacket.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    static const PWIcmpProbe probe{0x0a4d0302, 0x1234, 7, PWIcmpPacket::EchoData(56)};
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        PWIcmpPacket::FromRawDatagram(rest, probe);
        break;
    case 1:
        PWIcmpPacket::FromPingMessage(rest, 0x0a4d0302, probe);
        break;
    default:
        if (rest.size() >= 2)
            PWIcmpPacket::FromQueuedError(rest[0], rest[1], 0x0a4d0101, rest.subspan(2), probe);
        break;
    }
    PWIcmpPacket::Checksum(rest);
    return 0;
}
