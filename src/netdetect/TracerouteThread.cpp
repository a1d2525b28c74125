/*
 * Runs a TTL-stepped ICMP trace on a TBWaitedThread worker. WaitForResult starts it through
 * RunAndWait; Execute clears the caller's HopList and fills it through Trace, leaving Succeeded,
 * Unresolved and FailureReason for the creator to read afterwards.
 */
#include "TracerouteThread.h"

#include <QHostAddress>

TracerouteThread::TracerouteThread(QStringList *list, qint32 maxTTL, const QString &destination,
                                   PWIcmpProberFactory proberFactory)
    : Destination(destination), MaxTTL(maxTTL), HopList(list), ProberFactory(std::move(proberFactory)) {}

bool TracerouteThread::WaitForResult() {
    RunAndWait();
    return Succeeded;
}

void TracerouteThread::Execute() {
    // Without a list nothing runs, and Succeeded stays false.
    if (!HopList)
        return;
    HopList->clear();
    Succeeded = Trace(*HopList, Destination, MaxTTL);
}

bool TracerouteThread::Trace(QStringList &list, const QString &destination, qint32 maxTTL) {
    try {
        // A missing factory is treated like one that returns no prober.
        const auto prober = ProberFactory ? ProberFactory(&FailureReason) : nullptr;
        if (!prober) {
            // Neither an unprivileged ICMP datagram socket (group outside net.ipv4.ping_group_range)
            // nor a raw one (no CAP_NET_RAW) may be opened: FailureReason holds the system's refusals.
            list.clear();
            return false;
        }
        for (qint32 ttl = 1; ttl <= maxTTL; ++ttl) {
            const PWPingResult answer = prober->Ping(destination, ttl, TraceProbeDataSize, TraceProbeTimeoutMs);
            if (!answer.Answered)
                break;
            const QString hop = QHostAddress(answer.From).toString();
            if (hop == QLatin1String("0.0.0.0"))
                break;
            list.append(hop);
            // Compared as text with the address the prober resolved; reaching it ends the trace
            // before maxTTL.
            if (hop == prober->DestinationAddress())
                break;
        }
        // Set only when nothing answered and the prober has no destination address; a resolved
        // destination that never answered leaves it false.
        Unresolved = list.isEmpty() && prober->DestinationAddress().isEmpty();
        return !list.isEmpty();
    } catch (...) {
        list.clear();
        return false;
    }
}
