// The real program in a network namespace whose name server drops every query: the profile of the
// network is chosen from the local facts at once, and a stop does not wait for the name server.
// Needs root.
#include "PortwendProcess.h"
#include "TestNetns.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {
// Bounds far below the name server's patience (several seconds per query), far above a loaded machine's.
constexpr qint64 ChoiceBoundMs = 3000;
constexpr qint64 StopBoundMs = 3000;

class PortwendOfflineFirst : public PortwendProcessTest {};
} // namespace

TEST_F(PortwendOfflineFirst, ASilentNameServerDelaysNeitherTheChoiceNorAStop) {
    if (const QString reason = NetnsUnavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    TestNetns ns(QStringLiteral("deafdns"));
    ASSERT_TRUE(ns.Ok());
    ASSERT_TRUE(TestVeth(ns, QStringLiteral("d0"), ns, QStringLiteral("d1"))); // d1: a link with nobody behind
    ASSERT_TRUE(ns.Ip("addr add 10.72.0.2/24 dev d0"));
    ASSERT_TRUE(ns.Ip("link set d1 up"));
    ASSERT_TRUE(ns.Ip("link set d0 up"));
    ASSERT_TRUE(ns.Ip("route add default via 10.72.0.1"));
    // `ip netns exec` puts this file in the place of /etc/resolv.conf: queries go where nobody answers.
    const QString etc = QStringLiteral("/etc/netns/") + ns.Name;
    ASSERT_TRUE(QDir().mkpath(etc));
    const struct Cleanup {
        QString Folder;
        ~Cleanup() { QDir(Folder).removeRecursively(); }
    } cleanup{etc};
    QFile resolv(etc + QStringLiteral("/resolv.conf"));
    ASSERT_TRUE(resolv.open(QIODevice::WriteOnly));
    resolv.write("nameserver 10.72.0.53\n");
    resolv.close();

    WriteStore(QByteArray("\"Port\"=dword:") + QByteArray::number(FreePort(), 16).rightJustified(8, '0') +
                   "\n\"CheckForUpdates\"=dword:00000000\n\"EchoServiceHost\"=\"echo.portwend.test\"\n"
                   "\"XmlEchoServiceHost\"=\"xml.portwend.test\"\n",
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\SMTP_0]\n\"Name\"=\"Here\"\n"
               "\"Server\"=\"here.example\"\n\"Port\"=dword:000009dd\n\"IP\"=\"10.72.0.0\"\n"
               "\"Mask\"=\"255.255.255.0\"\n");
    QElapsedTimer clock;
    clock.start();
    auto program =
        Start({QStringLiteral("netns"), QStringLiteral("exec"), ns.Name, BinaryDir() + QStringLiteral("/portwend")},
              QStandardPaths::findExecutable(QStringLiteral("ip")));
    const QStringList lines =
        WaitForLineEnding(*program, QStringLiteral("Here [here.example]"), int(ChoiceBoundMs) * 3);
    const qint64 chosenMs = clock.elapsed();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QLatin1String("Here [here.example]"))) << lines.join('\n').toStdString();
    EXPECT_LT(chosenMs, ChoiceBoundMs) << "chosen after " << chosenMs << " ms";

    clock.restart();
    Terminate(*program);
    EXPECT_LT(clock.elapsed(), StopBoundMs) << "stopped after " << clock.elapsed() << " ms";
}
