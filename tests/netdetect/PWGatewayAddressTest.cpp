// The gateway's hardware address from the kernel's tables, in network namespaces made by the test.
// Needs root.
#include "PWGatewayAddress.h"

#include "PWSystemNetworkFacts.h"
#include "QtApp.h"
#include "TBWaitLoop.h"
#include "TestNetns.h"

#include <gtest/gtest.h>

TEST(PWGatewayAddress, TheDefaultGatewayIsAskedOnceAndItsHardwareAddressRead) {
    EnsureQtApp();
    if (const QString reason = NetnsUnavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    TestNetns host(QStringLiteral("gwhost")), router(QStringLiteral("gwrouter"));
    ASSERT_TRUE(host.Ok() && router.Ok());
    ASSERT_TRUE(TestVeth(host, QStringLiteral("h0"), router, QStringLiteral("r0")));
    ASSERT_TRUE(router.Ip("link set r0 address 02:42:AC:11:00:07"));
    ASSERT_TRUE(router.Ip("addr add 10.73.0.1/24 dev r0"));
    ASSERT_TRUE(router.Ip("link set r0 up"));
    ASSERT_TRUE(host.Ip("addr add 10.73.0.2/24 dev h0"));
    ASSERT_TRUE(host.Ip("link set h0 up"));
    ASSERT_TRUE(host.Ip("route add default via 10.73.0.1 metric 50"));
    ASSERT_TRUE(host.Ip("route add default via 10.73.0.9 metric 100")); // a worse route is not the one

    TestNetnsEnter inside(host);
    ASSERT_TRUE(inside.Ok());
    const PWGatewayAddress before = PWGatewayAddress::Current();
    EXPECT_EQ(before.Address, QStringLiteral("10.73.0.1"));
    EXPECT_EQ(before.HardwareAddress, QString()) << "nobody has talked to the gateway yet";

    // No NetworkManager here (a bus without it) and no resolver file: the gateway alone is known.
    PWSystemNetworkFacts facts(QDBusConnection(QStringLiteral("none")), QStringLiteral("/nonexistent"));
    EXPECT_EQ(facts.Current().Gateway, QString());
    EXPECT_TRUE(TBWaitForSignal(&facts, &PWNetworkFactsSource::Changed, 2000)) << "the answer is looked for";
    EXPECT_EQ(facts.Current(), (PWNetworkFacts{QString(), QStringLiteral("02:42:ac:11:00:07"), QString()}));
}
