#pragma once
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

inline constexpr int TraceProbeTimeoutMs = 8000; // per probe
inline constexpr int TraceProbeDataSize = 56;    // bytes of echo data

struct PWPingResult {
    bool Answered = false;  // an echo reply, or a router reporting the TTL as exceeded in transit
    std::uint32_t From = 0; // the answering node, host order
};

// Sends ICMP echo requests with a chosen TTL and waits for whoever answers: the seam between the
// trace route and the operating system. One prober per trace; used by one thread at a time.
class PWIcmpProber {
public:
    virtual ~PWIcmpProber() = default;

    // One echo request of size data bytes towards destination (a host name or dotted quad, resolved
    // to its first IPv4 address at the first call and kept for the prober's life) with the given TTL;
    // waits up to timeoutMs for the answer. Not answered: timeout, unresolvable destination, refused.
    virtual PWPingResult Ping(const QString &destination, int ttl, int size, int timeoutMs) = 0;
    // The destination's resolved address as a dotted quad; empty until a Ping resolved it.
    virtual QString DestinationAddress() const = 0;
};

// Makes the prober of one trace; nullptr when none can be made, with the reason in *reason.
using PWIcmpProberFactory = std::function<std::unique_ptr<PWIcmpProber>(QString *reason)>;

enum class PWIcmpSocketKind {
    Datagram, // unprivileged ICMP socket: the group must be in net.ipv4.ping_group_range
    Raw,      // needs CAP_NET_RAW
};

// The system's prober on the first kind of ICMP socket in kinds that may be opened. nullptr when none
// may; *reason (when given) then names every kind tried with the system's refusal.
std::unique_ptr<PWIcmpProber> CreateSystemIcmpProber(QString *reason,
                                                     const QList<PWIcmpSocketKind> &kinds = {PWIcmpSocketKind::Datagram,
                                                                                             PWIcmpSocketKind::Raw});

// A factory of system probers trying kinds in order.
PWIcmpProberFactory SystemIcmpProberFactory(QList<PWIcmpSocketKind> kinds = {PWIcmpSocketKind::Datagram,
                                                                             PWIcmpSocketKind::Raw});
