// NetworkManager played by python-dbusmock's template on a private bus of the test's own.
#include "PWNetworkManagerFacts.h"

#include "QtApp.h"
#include "TBWaitLoop.h"
#include "TestPaths.h"
#include "TestSessionBus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A fixed interpreter path; the tests skip when it or the dbusmock module is missing.
const QString Python = QStringLiteral("/usr/bin/python3");

class PWNetworkManagerFactsTest : public ::testing::Test {
protected:
    // Starts the networkmanager template on the test's private bus, posing as the system bus. It
    // then waits up to 10 s for the service name, since waitForStarted only means the process
    // exists, not that it has claimed its name yet.
    void SetUp() override {
        EnsureQtApp();
        if (!QFileInfo::exists(Python) || !RunPython({QStringLiteral("-c"), QStringLiteral("import dbusmock")}, false))
            GTEST_SKIP() << "python3-dbusmock is not installed (make deps)";
        if (Bus.Address.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed (make deps)";
        Mock.setProcessEnvironment(Environment());
        Mock.start(Python, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                            QStringLiteral("--template"), QStringLiteral("networkmanager")});
        ASSERT_TRUE(Mock.waitForStarted());
        Connection =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(Bus.Address, QStringLiteral("nm")));
        ASSERT_TRUE(Connection->isConnected());
        QDeadlineTimer deadline(10000);
        while (!Connection->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.NetworkManager")) &&
               !deadline.hasExpired())
            QThread::msleep(50);
        ASSERT_FALSE(deadline.hasExpired()) << "the played NetworkManager did not come up";
    }
    // The mock is killed first, then the named connection is dropped. The next test's connectToBus
    // with the name "nm" would otherwise hand back this old connection.
    void TearDown() override {
        Mock.kill();
        Mock.waitForFinished();
        Connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("nm"));
    }

    // Points DBUS_SYSTEM_BUS_ADDRESS at the private bus too, so the --system mock and the play
    // script both land there instead of on the real system bus.
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = Bus.Environment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), Bus.Address);
        return environment;
    }
    // True only on a normal exit with code 0 within 20 s. Output is forwarded to help diagnose
    // failures. onBus false is used for the import check, which needs no bus.
    bool RunPython(const QStringList &arguments, bool onBus = true) const {
        QProcess process;
        if (onBus)
            process.setProcessEnvironment(Environment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(Python, arguments);
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    // Drives the mock through the test data script, for example "join <ssid> <domain>" or "roam
    // <ssid>".
    bool Play(const QStringList &arguments) const {
        return RunPython(QStringList{TestDataDir() + QStringLiteral("/networkmanager/play_network.py")} + arguments);
    }

    TestSessionBus Bus;
    QProcess Mock;
    std::unique_ptr<QDBusConnection> Connection;
};

} // namespace

TEST_F(PWNetworkManagerFactsTest, WiFiNameAndDomainAndARoamingChange) {
    PWNetworkManagerFacts facts(*Connection);
    // With NetworkManager present, Read gives a value even when it holds no facts; only an absent
    // service gives nullopt.
    const auto before = facts.Read();
    ASSERT_TRUE(before.has_value()) << "NetworkManager runs, so its answer is there, if empty";
    EXPECT_TRUE(before->IsEmpty());

    ASSERT_TRUE(Play({QStringLiteral("join"), QStringLiteral("Office Wi-Fi"), QStringLiteral("Corp.Example.com.")}));
    const auto joined = facts.Read();
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->WiFi, QStringLiteral("Office Wi-Fi"));
    // "Corp.Example.com." comes back lower-cased without its trailing dot.
    EXPECT_EQ(joined->DNSDomain, QStringLiteral("corp.example.com"));
    EXPECT_TRUE(joined->Gateway.isEmpty());

    // Roaming to another access point changes no address: NetworkManager's signal is what tells.
    TBWaitForSignal(&facts, &PWNetworkManagerFacts::Changed, 300); // the join's own signals
    ASSERT_TRUE(Play({QStringLiteral("roam"), QStringLiteral("Guest")}));
    EXPECT_TRUE(TBWaitForSignal(&facts, &PWNetworkManagerFacts::Changed, 2000));
    EXPECT_EQ(facts.Read()->WiFi, QStringLiteral("Guest"));
}

// With no NetworkManager on the bus, Read gives no value at all, not an empty one.
TEST(PWNetworkManagerFactsAbsent, NoServiceOnTheBusGivesNothing) {
    EnsureQtApp();
    TestSessionBus bus;
    if (bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed (make deps)";
    QDBusConnection connection = QDBusConnection::connectToBus(bus.Address, QStringLiteral("empty"));
    ASSERT_TRUE(connection.isConnected());
    EXPECT_FALSE(PWNetworkManagerFacts(connection).Read().has_value());
    QDBusConnection::disconnectFromBus(QStringLiteral("empty"));
}
