// The system's address source on interfaces made by the test in a network namespace. Needs root.
#include "PWAddressSource.h"
#include "PWIPNumbers.h"

#include "QtApp.h"
#include "TestNetns.h"

#include <gtest/gtest.h>

namespace {

// In one namespace, veth pairs whose far ends stay in the same namespace:
//   a0 (10.79.1.1, and 10.79.1.5 labelled a0:x)  up, with link
//   b0 (10.79.2.1)                                up, with link, carries the default route
//   c0 (10.79.3.1)                                up, but its peer is down: no link
//   d0 (10.79.4.1)                                down
struct Machine {
    TestNetns Ns{QStringLiteral("addr")};
    bool Ok = false;

    Machine() {
        Ok = Ns.Ok();
        for (const char *name : {"a", "b", "c", "d"})
            Ok = Ok && TestVeth(Ns, QLatin1String(name) + QLatin1Char('0'), Ns, QLatin1String(name) + QLatin1Char('1'));
        Ok = Ok && Ns.Ip("addr add 10.79.1.1/24 dev a0") && Ns.Ip("addr add 10.79.1.5/24 dev a0 label a0:x") &&
             Ns.Ip("addr add 10.79.2.1/24 dev b0") && Ns.Ip("addr add 10.79.3.1/24 dev c0") &&
             Ns.Ip("addr add 10.79.4.1/24 dev d0");
        for (const char *up : {"a0", "a1", "b0", "b1", "c0", "d1"})
            Ok = Ok && Ns.Ip(QStringLiteral("link set %1 up").arg(up));
        Ok = Ok && Ns.Ip("route add default via 10.79.2.2 dev b0");
    }
};

class PWAddressSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        if (const QString reason = NetnsUnavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
    }
};

} // namespace

TEST_F(PWAddressSourceTest, DefaultRouteInterfaceFirstThenByIndexOnlyLinksThatAreUp) {
    Machine machine;
    ASSERT_TRUE(machine.Ok);
    TestNetnsEnter inside(machine.Ns);
    ASSERT_TRUE(inside.Ok());
    const auto source = PWAddressSource::System();
    EXPECT_EQ(source->LocalAddresses(), (QStringList{"10.79.2.1", "127.0.0.1", "10.79.1.1", "10.79.1.5"}));

    PWIPNumbers numbers{QString()};
    QStringList list;
    numbers.ListLocalAddresses(list, false);
    EXPECT_EQ(list, (QStringList{"10.79.2.1", "10.79.1.1", "10.79.1.5"}));

    ASSERT_TRUE(machine.Ns.Ip("route del default"));
    ASSERT_TRUE(machine.Ns.Ip("route add default via 10.79.1.2 dev a0"));
    EXPECT_EQ(source->LocalAddresses(), (QStringList{"10.79.1.1", "10.79.1.5", "127.0.0.1", "10.79.2.1"}));
}

TEST_F(PWAddressSourceTest, NoUsableInterfaceMeansOffline) {
    TestNetns empty(QStringLiteral("empty"));
    ASSERT_TRUE(empty.Ok());
    TestNetnsEnter inside(empty);
    ASSERT_TRUE(inside.Ok());
    EXPECT_EQ(PWAddressSource::System()->LocalAddresses(), QStringList{"127.0.0.1"});
    PWIPNumbers numbers(QString(), {PWAddressSource::System(), [](const QString &) { return QString(); }, {}, {}, {}});
    EXPECT_FALSE(numbers.Refresh(true, PWSettings()));
    EXPECT_FALSE(numbers.Online);
}
