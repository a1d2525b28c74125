// The real ICMP prober, tracing through network namespaces made by the test:
//
//   h1 (10.77.1.2) ---- (10.77.1.1) r1 (10.77.2.1) ---- (10.77.2.2) r2 (10.77.3.1) ---- (10.77.3.2) h2
//
// The trace runs in h1. Needs root; skipped otherwise.
#include "PWIcmpProber.h"
#include "PWIPNumbers.h"
#include "TracerouteThread.h"

#include "QtApp.h"
#include "TestNetns.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The addresses a full trace from h1 to h2 is expected to list in order: one per router, then h2
// itself as the last hop.
const QStringList FullRoute = {"10.77.1.1", "10.77.2.2", "10.77.3.2"};

// Builds the four namespaces, links neighbours with veth pairs, then addresses and routes them. Ok
// stays true only if every step succeeded, because each && stops at the first failure.
struct Topology {
    TestNetns H1{QStringLiteral("h1")};
    TestNetns R1{QStringLiteral("r1")};
    TestNetns R2{QStringLiteral("r2")};
    TestNetns H2{QStringLiteral("h2")};
    bool Ok = false;

    // routeBack false: r2 cannot reach h1, so its reports never arrive (a silent hop 2).
    explicit Topology(bool routeBack = true, bool pingGroup = true) {
        // h1 and h2 reach everything through their neighbouring router. r1 needs an explicit route
        // to h2's subnet. r2 needs one back to h1's subnet, or its reports to h1 have nowhere to
        // go.
        Ok = H1.Ok() && R1.Ok() && R2.Ok() && H2.Ok() && TestVeth(H1, "eth0", R1, "eth0") &&
             TestVeth(R1, "eth1", R2, "eth0") && TestVeth(R2, "eth1", H2, "eth0") &&
             Address(H1, "eth0", "10.77.1.2/24") && Address(R1, "eth0", "10.77.1.1/24") &&
             Address(R1, "eth1", "10.77.2.1/24") && Address(R2, "eth0", "10.77.2.2/24") &&
             Address(R2, "eth1", "10.77.3.1/24") && Address(H2, "eth0", "10.77.3.2/24") &&
             H1.Ip("route add default via 10.77.1.1") && H2.Ip("route add default via 10.77.3.1") &&
             R1.Ip("route add 10.77.3.0/24 via 10.77.2.2") &&
             (!routeBack || R2.Ip("route add 10.77.1.0/24 via 10.77.2.1"));
        // Both routers forward, and their ICMP rate limit is off, so each expired-TTL report goes
        // out and no probe waits out its timeout because a reply was held back.
        for (const TestNetns *router : {&R1, &R2})
            Ok = Ok && router->Sysctl("net/ipv4/ip_forward", "1") && router->Sysctl("net/ipv4/icmp_ratelimit", "0");
        Ok = Ok && H2.Sysctl("net/ipv4/icmp_ratelimit", "0");
        // A ping_group_range covering every group lets h1 open an unprivileged ICMP datagram
        // socket. With pingGroup false, that socket is refused.
        if (pingGroup)
            Ok = Ok && H1.Sysctl("net/ipv4/ping_group_range", "0 2147483647");
    }

    // Adds the address and then brings the device up; both must succeed for the link to carry
    // traffic.
    static bool Address(const TestNetns &ns, const QString &device, const QString &address) {
        return ns.Ip(QStringLiteral("addr add %1 dev %2").arg(address, device)) &&
               ns.Ip(QStringLiteral("link set %1 up").arg(device));
    }
};

// One trace's outcome. Ms is the wall time of the whole trace, which the tests use to tell
// answered probes from ones that waited out their timeout.
struct Trace {
    bool Succeeded = false;
    QStringList Hops;
    QString FailureReason;
    qint64 Ms = 0;
};

// Runs the trace from inside h1: the worker thread inherits the namespace of the thread starting it.
Trace TraceFromH1(const Topology &net, const QString &destination, qint32 maxTTL, QList<PWIcmpSocketKind> kinds) {
    TestNetnsEnter inH1(net.H1);
    EXPECT_TRUE(inH1.Ok());
    Trace trace;
    QElapsedTimer clock;
    clock.start();
    // The thread is constructed while the inH1 guard is alive, so its probes leave from h1.
    // WaitForResult blocks until the hops are written into trace.Hops.
    TracerouteThread thread(&trace.Hops, maxTTL, destination, SystemIcmpProberFactory(kinds));
    trace.Succeeded = thread.WaitForResult();
    trace.FailureReason = thread.FailureReason;
    trace.Ms = clock.elapsed();
    return trace;
}

class PWIcmpProberTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        if (const QString reason = NetnsUnavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
    }
};

struct KindRow {
    const char *Name;
    QList<PWIcmpSocketKind> Kinds;
};
// Each socket kind is tested on its own, so a working raw socket cannot hide a broken datagram
// path, or the other way round.
const std::vector<KindRow> BothKinds = {{"datagram socket", {PWIcmpSocketKind::Datagram}},
                                        {"raw socket", {PWIcmpSocketKind::Raw}}};

} // namespace

TEST_F(PWIcmpProberTest, HopsOfTheRouteInOrder) {
    Topology net;
    ASSERT_TRUE(net.Ok);
    for (const auto &row : BothKinds) {
        SCOPED_TRACE(row.Name);
        // A maxTTL of 4 leaves one TTL to spare beyond the three hops; a maxTTL of 2 must stop
        // after r2 and never reach h2.
        const Trace full = TraceFromH1(net, QStringLiteral("10.77.3.2"), 4, row.Kinds);
        EXPECT_TRUE(full.Succeeded) << full.FailureReason.toStdString();
        EXPECT_EQ(full.Hops, FullRoute);
        const Trace two = TraceFromH1(net, QStringLiteral("10.77.3.2"), 2, row.Kinds);
        EXPECT_TRUE(two.Succeeded);
        EXPECT_EQ(two.Hops, FullRoute.mid(0, 2));
        EXPECT_LT(full.Ms + two.Ms, 8000); // every probe answered: no probe waited out its time
    }
}

TEST_F(PWIcmpProberTest, TraceRouteOfTheDetectorUsesTheSystemProber) {
    Topology net;
    ASSERT_TRUE(net.Ok);
    TestNetnsEnter inH1(net.H1);
    ASSERT_TRUE(inH1.Ok());
    PWIPNumbers numbers{QString()};
    QStringList hops;
    EXPECT_TRUE(numbers.TraceRoute(hops, QStringLiteral("10.77.3.2"), 4));
    EXPECT_EQ(hops, FullRoute);
    // A maxTTL of 0 fails and also empties hops, which still held the full route from the call
    // above.
    EXPECT_FALSE(numbers.TraceRoute(hops, QStringLiteral("10.77.3.2"), 0));
    EXPECT_TRUE(hops.isEmpty());
}

TEST_F(PWIcmpProberTest, SilentHopEndsTheList) {
    Topology net(false);
    ASSERT_TRUE(net.Ok);
    const Trace trace = TraceFromH1(net, QStringLiteral("10.77.3.2"), 4, {PWIcmpSocketKind::Datagram});
    EXPECT_TRUE(trace.Succeeded);
    // r1 answers but r2's report never comes back, so the list stops at the silent hop, and
    // nothing after it is listed.
    EXPECT_EQ(trace.Hops, QStringList{"10.77.1.1"});
    EXPECT_GE(trace.Ms, 7500); // the silent probe waited its 8 s
    EXPECT_LT(trace.Ms, 30000);
}

TEST_F(PWIcmpProberTest, UnresolvableOrUnreachableDestinationGivesEmptyFalse) {
    Topology net;
    ASSERT_TRUE(net.Ok);
    ASSERT_TRUE(net.H1.Ip("route del default"));
    for (const auto &row : BothKinds) {
        SCOPED_TRACE(row.Name);
        const Trace unresolvable = TraceFromH1(net, QStringLiteral("no-such-host.invalid"), 4, row.Kinds);
        EXPECT_FALSE(unresolvable.Succeeded);
        EXPECT_TRUE(unresolvable.Hops.isEmpty());
        const Trace noRoute = TraceFromH1(net, QStringLiteral("10.99.0.1"), 4, row.Kinds);
        EXPECT_FALSE(noRoute.Succeeded);
        EXPECT_TRUE(noRoute.Hops.isEmpty());
        EXPECT_LT(noRoute.Ms, 4000);
    }
}

TEST_F(PWIcmpProberTest, WithoutAnAllowedSocketTheTraceFailsWithTheReason) {
    Topology net(true, false); // h1 keeps the default ping_group_range "1 0": nobody may ping
    ASSERT_TRUE(net.Ok);
    const Trace trace = TraceFromH1(net, QStringLiteral("10.77.3.2"), 4, {PWIcmpSocketKind::Datagram});
    EXPECT_FALSE(trace.Succeeded);
    EXPECT_TRUE(trace.Hops.isEmpty());
    EXPECT_TRUE(trace.FailureReason.contains(QLatin1String("ICMP datagram socket")))
        << trace.FailureReason.toStdString();
    // Datagram is tried first and refused; the prober then uses the raw socket. The raw socket
    // opens here because the test runs as root.
    const Trace fallback =
        TraceFromH1(net, QStringLiteral("10.77.3.2"), 4, {PWIcmpSocketKind::Datagram, PWIcmpSocketKind::Raw});
    EXPECT_EQ(fallback.Hops, FullRoute); // root may open the raw socket instead
}
