#pragma once
#include "PWIcmpProber.h"
#include "TBWaitedThread.h"

#include <QString>
#include <QStringList>

// One trace route on its own thread: ICMP echo requests with TTL 1, 2, ... MaxTTL towards Destination,
// recording who answers. The creator runs it with WaitForResult (events keep running meanwhile) and
// then destroys it. The only thing shared is the caller's HopList, which the creator must not touch
// while WaitForResult runs.
class TracerouteThread final : public TBWaitedThread {
public:
    TracerouteThread(QStringList *list, qint32 maxTTL, const QString &destination,
                     PWIcmpProberFactory proberFactory = SystemIcmpProberFactory());

    // On the creating thread: runs the trace and processes events until it has ended; returns Succeeded.
    bool WaitForResult();

    // The trace itself, on the worker: fills list with the hop addresses in TTL order, stopping at the
    // first probe without an answer, at an answer from 0.0.0.0, at the destination, or after maxTTL.
    // True when at least one hop answered. Without any ICMP socket the list stays empty (false).
    bool Trace(QStringList &list, const QString &destination, qint32 maxTTL);

    const QString Destination;
    const qint32 MaxTTL;
    QStringList *const HopList;
    bool Succeeded = false;  // read after the worker has ended
    bool Unresolved = false; // the destination name could not be resolved; read after the worker ended
    QString FailureReason;   // why no ICMP socket could be opened; for developers, never shown

private:
    void Execute() override;

    const PWIcmpProberFactory ProberFactory;
};
