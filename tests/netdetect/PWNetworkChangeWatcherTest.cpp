// The netlink watcher in a network namespace made by the test. Needs root.
#include "PWNetworkChangeWatcher.h"

#include "QtApp.h"
#include "TBWaitLoop.h"
#include "TestNetns.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class PWNetworkChangeWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        if (const QString reason = NetnsUnavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        Ns = std::make_unique<TestNetns>(QStringLiteral("watch"));
        ASSERT_TRUE(Ns->Ok());
        // A dummy interface where the kernel has the driver, else a veth pair kept in the namespace.
        if (Ns->Ip("link add w0 type dummy"))
            Interface = QStringLiteral("w0");
        else
            ASSERT_TRUE(TestVeth(*Ns, QStringLiteral("w0"), *Ns, QStringLiteral("w1")));
        ASSERT_TRUE(Ns->Ip("link set w0 up"));
        TestNetnsEnter inside(*Ns);
        ASSERT_TRUE(inside.Ok());
        Watcher = std::make_unique<PWNetworkChangeWatcher>(); // its socket watches the namespace
        ASSERT_TRUE(Watcher->IsWatching());
        QObject::connect(Watcher.get(), &PWNetworkChangeWatcher::NetworkChanged, [this] { ++Signals; });
    }

    // Processes events for ms and returns how many signals came meanwhile.
    int SignalsWithin(int ms) {
        const int before = Signals;
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return Signals - before;
    }

    std::unique_ptr<TestNetns> Ns;
    QString Interface = QStringLiteral("w0");
    std::unique_ptr<PWNetworkChangeWatcher> Watcher;
    int Signals = 0;
};

} // namespace

TEST_F(PWNetworkChangeWatcherTest, AnAddedAddressFiresOneSignalSoonAfter) {
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(Ns->Ip("addr add 10.80.0.1/24 dev w0"));
    EXPECT_TRUE(TBWaitForSignal(Watcher.get(), &PWNetworkChangeWatcher::NetworkChanged, 5000));
    EXPECT_GE(clock.elapsed(), NetworkChangeSettleMs - 50);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(SignalsWithin(2500), 0);
    EXPECT_EQ(Signals, 1);
}

TEST_F(PWNetworkChangeWatcherTest, ABurstOfChangesFiresOnce) {
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(Ns->Ip(QStringLiteral("addr add 10.81.%1.1/24 dev w0").arg(i)));
    ASSERT_TRUE(Ns->Ip("route add 10.90.0.0/16 via 10.81.1.2"));
    ASSERT_TRUE(Ns->Ip("addr del 10.81.3.1/24 dev w0"));
    EXPECT_EQ(SignalsWithin(3500), 1);
}

TEST_F(PWNetworkChangeWatcherTest, QuietNetworkStaysQuiet) {
    EXPECT_EQ(SignalsWithin(2000), 0);
    ASSERT_TRUE(Ns->Ip("route add 10.91.0.0/16 dev w0"));
    EXPECT_EQ(SignalsWithin(2500), 1);
}

// A carrier lost or regained changes no address and no route: only the link's own message tells.
TEST_F(PWNetworkChangeWatcherTest, CarrierLossAndReturnAreChanges) {
    ASSERT_TRUE(TestVeth(*Ns, QStringLiteral("c0"), *Ns, QStringLiteral("c1")));
    ASSERT_TRUE(Ns->Ip("link set c0 up"));
    ASSERT_TRUE(Ns->Ip("link set c1 up"));
    SignalsWithin(1500);
    ASSERT_TRUE(Ns->Ip("link set c1 down")); // c0 keeps its state, loses its carrier
    EXPECT_GE(SignalsWithin(1500), 1);
    ASSERT_TRUE(Ns->Ip("link set c1 up"));
    EXPECT_GE(SignalsWithin(1500), 1);
}
