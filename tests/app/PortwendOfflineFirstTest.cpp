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

// The process fixture as it stands; every test here runs the program inside a network namespace.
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
    // Removes the namespace's resolv.conf folder however the test ends, including a failed ASSERT
    // after this point.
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
    // Started before the program, so the measured choice includes its start-up.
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
    // Stopping is timed alone, after the clock restarts.
    Terminate(*program);
    EXPECT_LT(clock.elapsed(), StopBoundMs) << "stopped after " << clock.elapsed() << " ms";
}

namespace {
// Prints MAIL for each message taken and READY once listening, and runs until its input closes.
const char *CountingSmtpServer = R"(
import sys
from aiosmtpd.controller import Controller
class Count:
    async def handle_DATA(self, server, session, envelope):
        print("MAIL", flush=True)
        return "250 OK"
controller = Controller(Count(), hostname="127.0.0.1", port=int(sys.argv[1]))
controller.start()
print("READY", flush=True)
sys.stdin.read()
controller.stop()
)";

const char *OneMail = R"(
import smtplib, sys
with smtplib.SMTP("127.0.0.1", int(sys.argv[1]), timeout=20) as client:
    client.sendmail("anna@example.org", ["bo@example.net"], "Subject: t\r\n\r\nx\r\n")
)";

// `ip netns exec <ns> /usr/bin/python3 -c <script> <argument>`, started.
std::unique_ptr<QProcess> PythonIn(const TestNetns &ns, const char *script, quint16 argument) {
    // The caller owns the process and decides how long to wait for it.
    auto process = std::make_unique<QProcess>();
    process->start(QStandardPaths::findExecutable(QStringLiteral("ip")),
                   {QStringLiteral("netns"), QStringLiteral("exec"), ns.Name, QStringLiteral("/usr/bin/python3"),
                    QStringLiteral("-c"), QString::fromLatin1(script), QString::number(argument)});
    return process;
}
} // namespace

// The whole chain with nothing played: the kernel reports the new address, the program chooses the
// other network's profile, and the next mail goes to that profile's server.
TEST_F(PortwendOfflineFirst, AnAddressChangeSendsTheNextMailToTheOtherNetworksServer) {
    if (const QString reason = NetnsUnavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        GTEST_SKIP() << "python3-aiosmtpd is not installed (make deps)";
    TestNetns ns(QStringLiteral("roam"));
    ASSERT_TRUE(ns.Ok());
    ASSERT_TRUE(TestVeth(ns, QStringLiteral("v0"), ns, QStringLiteral("v1")));
    ASSERT_TRUE(ns.Ip("link set v1 up"));
    ASSERT_TRUE(ns.Ip("link set v0 up"));
    ASSERT_TRUE(ns.Ip("addr add 10.74.1.2/24 dev v0"));

    const quint16 first = FreePort(), second = FreePort(), relay = FreePort();
    std::unique_ptr<QProcess> servers[] = {PythonIn(ns, CountingSmtpServer, first),
                                           PythonIn(ns, CountingSmtpServer, second)};
    for (auto &server : servers) {
        ASSERT_TRUE(server->waitForReadyRead(10000));
        ASSERT_TRUE(server->readLine().startsWith("READY"));
    }
    const QByteArray key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\";
    WriteStore(QuietValues(relay),
               key + "SMTP_0]\n\"Name\"=\"First\"\n\"Server\"=\"127.0.0.1\"\n\"Port\"=" + Dword(first) +
                   "\n\"IP\"=\"10.74.1.0\"\n\"Mask\"=\"255.255.255.0\"\n\n" + key +
                   "SMTP_1]\n\"Name\"=\"Second\"\n\"Server\"=\"127.0.0.1\"\n\"Port\"=" + Dword(second) +
                   "\n\"IP\"=\"10.74.2.0\"\n\"Mask\"=\"255.255.255.0\"\n");
    auto program =
        Start({QStringLiteral("netns"), QStringLiteral("exec"), ns.Name, BinaryDir() + QStringLiteral("/portwend")},
              QStandardPaths::findExecutable(QStringLiteral("ip")));
    ASSERT_TRUE(WaitForLineEnding(*program, QStringLiteral("Selected server: First [127.0.0.1]"))
                    .last()
                    .endsWith(QStringLiteral("First [127.0.0.1]")));
    const auto sendOne = [&] {
        auto client = PythonIn(ns, OneMail, relay);
        EXPECT_TRUE(client->waitForFinished(30000));
        EXPECT_EQ(client->exitCode(), 0) << client->readAllStandardError().toStdString();
    };
    // What a server has printed once the mail is in (or 5 s have passed).
    const auto received = [](QProcess &server) {
        QByteArray printed = server.readAll();
        // Keeps reading until a MAIL line appears; a 5 s silence ends the wait.
        while (!printed.contains("MAIL") && server.waitForReadyRead(5000))
            printed += server.readAll();
        return printed;
    };
    sendOne();
    EXPECT_EQ(received(*servers[0]).count("MAIL"), 1);

    // The old address goes before the new one arrives, so the program sees the namespace leave the
    // first network and enter the second.
    ASSERT_TRUE(ns.Ip("addr del 10.74.1.2/24 dev v0"));
    ASSERT_TRUE(ns.Ip("addr add 10.74.2.2/24 dev v0"));
    const QStringList lines = WaitForLineEnding(*program, QStringLiteral("Selected server: Second [127.0.0.1]"), 5000);
    ASSERT_TRUE(!lines.isEmpty() && lines.last().endsWith(QStringLiteral("Second [127.0.0.1]")))
        << lines.join('\n').toStdString();
    sendOne();
    EXPECT_EQ(received(*servers[1]).count("MAIL"), 1);
    // Only what the first server has printed so far is counted; there is no wait here.
    EXPECT_EQ(servers[0]->readAll().count("MAIL"), 0) << "nothing more went to the first network's server";
    Terminate(*program);
    for (auto &server : servers) {
        // Closing a server's input ends its script; a server still running after 5 s is killed.
        server->closeWriteChannel();
        if (!server->waitForFinished(5000))
            server->kill();
    }
}
