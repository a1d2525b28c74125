#pragma once
#include "PWIcmpProber.h"

#include <QString>
#include <QStringList>
#include <QThread>

// One trace route on its own thread: ICMP echo requests with TTL 1, 2, ... MaxTTL towards Destination,
// recording who answers. It starts on construction; the creator waits with WaitForResult (events keep
// running meanwhile) and then destroys it. The only thing shared is the caller's HopList, which the
// creator must not touch until the worker has ended.
class TracerouteThread final : public QThread {
public:
    TracerouteThread(QStringList *list, qint32 maxTTL, const QString &destination,
                     PWIcmpProberFactory proberFactory = SystemIcmpProberFactory());
    ~TracerouteThread() override; // waits for the worker when it still runs

    // On the creating thread: processes events until the worker has ended, then returns Succeeded.
    bool WaitForResult();

    // The trace itself, on the worker: fills list with the hop addresses in TTL order, stopping at the
    // first probe without an answer, at an answer from 0.0.0.0, at the destination, or after maxTTL.
    // True when at least one hop answered. Without any ICMP socket the list stays empty (false).
    bool Trace(QStringList &list, const QString &destination, qint32 maxTTL);

    const QString Destination;
    const qint32 MaxTTL;
    QStringList *const HopList;
    bool Succeeded = false; // read after the worker has ended
    QString FailureReason;  // why no ICMP socket could be opened; for developers, never shown

protected:
    void run() override { Execute(); }

private:
    void Execute();

    const PWIcmpProberFactory ProberFactory;
};
