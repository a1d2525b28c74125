// Mail through the real program: a real SMTP client, the relay chosen by the profile that matches this
// machine's address, a real SMTP server; the web services answered locally through an authenticating proxy.
#include "PortwendProcess.h"

#include "TestHttpServer.h"
#include "TestTinyproxy.h"
#include <QRegularExpression>

#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace {
// Prints the envelope, the content and END OF MAIL for each message, prints READY once listening,
// and runs until its stdin reaches end of file.
const char *SmtpServerScript = R"(
import asyncio, sys
from aiosmtpd.controller import Controller
class Keep:
    async def handle_DATA(self, server, session, envelope):
        print("MAIL FROM", envelope.mail_from, "TO", ",".join(envelope.rcpt_tos), flush=True)
        print(envelope.content.decode("utf-8", "replace"), flush=True)
        print("END OF MAIL", flush=True)
        return "250 OK"
controller = Controller(Keep(), hostname="127.0.0.1", port=int(sys.argv[1]))
controller.start()
print("READY", flush=True)
sys.stdin.read()
controller.stop()
)";

// Sends one message with a 20 s timeout; any SMTP failure raises and gives a nonzero exit code.
const char *SmtpClientScript = R"(
import smtplib, sys
with smtplib.SMTP("127.0.0.1", int(sys.argv[1]), timeout=20) as client:
    client.sendmail("anna@example.org", ["bo@example.net"], "Subject: via Portwend\r\n\r\nHello through the relay.\r\n")
)";

struct PortwendEndToEnd : PortwendProcessTest {
    std::unique_ptr<QProcess> SmtpServer;
    // Chosen when the fixture is built, before the profiles and the server use it.
    quint16 SmtpPort = FreePort();

    void SetUp() override {
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            GTEST_SKIP() << "/usr/bin/python3 is missing (make deps)";
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
        // Fails to skip, not to error, when the module is missing or the probe takes over 10 s.
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            GTEST_SKIP() << "python3-aiosmtpd is not installed (make deps)";
    }

    void StartSmtpServer() {
        SmtpServer = std::make_unique<QProcess>();
        SmtpServer->start(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QString::fromLatin1(SmtpServerScript), QString::number(SmtpPort)});
        // The first output line must be READY before any mail is sent.
        ASSERT_TRUE(SmtpServer->waitForReadyRead(10000));
        ASSERT_TRUE(SmtpServer->readLine().startsWith("READY"));
    }

    void TearDown() override {
        if (SmtpServer) {
            // Closing stdin ends the script's read, after which it stops the controller.
            SmtpServer->closeWriteChannel();
            SmtpServer->waitForFinished(5000);
        }
    }

    // Profiles: one elsewhere, one for this machine's address, and a catch-all that leads nowhere.
    QByteArray Profiles(const QString &machine) const {
        const QByteArray key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\";
        return key + "SMTP_0]\n\"Name\"=\"Elsewhere\"\n\"Server\"=\"127.0.0.1\"\n\"Port\"=" + Dword(9) +
               "\n\"IP\"=\"198.51.100.0\"\n\"Mask\"=\"255.255.255.0\"\n\n" + key +
               "SMTP_1]\n\"Name\"=\"Lab\"\n\"Server\"=\"127.0.0.1\"\n\"Port\"=" + Dword(SmtpPort) + "\n\"IP\"=\"" +
               machine.toLatin1() + "\"\n\"Mask\"=\"255.255.255.255\"\n\n" + key +
               "SMTP_Default]\n\"Server\"=\"127.0.0.1\"\n\"Port\"=" + Dword(9) + "\n\n";
    }

    // The credentials are the ones the test proxy requires.
    static QByteArray ProxyValues(const TestTinyproxy &proxy) {
        return "\"UseProxy\"=dword:00000001\n\"Proxy\"=\"127.0.0.1\"\n\"ProxyPort\"=" + Dword(proxy.ListenPort()) +
               "\n\"ProxyUsername\"=\"" + QByteArray(TestTinyproxy::User) + "\"\n\"ProxyPassword\"=\"" +
               QByteArray(TestTinyproxy::Password) + "\"\n";
    }
};
} // namespace

TEST_F(PortwendEndToEnd, MailGoesThroughTheProfileOfThisNetwork) {
    const QString machine = MachineAddress();
    if (machine.isEmpty())
        GTEST_SKIP() << "no usable IPv4 address on this machine";
    if (!TestTinyproxy::UnavailableReason().isEmpty())
        GTEST_SKIP() << TestTinyproxy::UnavailableReason().toStdString();
    TestTinyproxy proxy;
    ASSERT_TRUE(proxy.Running());
    TestHttpServer web([](const TestHttpRequest &request) {
        if (request.Target.contains("/versionfinder.php?p=portwend"))
            return TestHttpResponse::Text(200, "\r\n 9.9.9.9 \r\n");
        return TestHttpResponse::Text(200, "203.0.113.7");
    });
    StartSmtpServer();
    const quint16 relayPort = FreePort();
    const QByteArray web_host = "127.0.0.1:" + QByteArray::number(web.Port());
    // All three service hosts point at the local web server, and they are reached through the
    // proxy.
    WriteStore("\"Port\"=" + Dword(relayPort) + "\n\"EchoServiceHost\"=\"" + web_host +
                   "\"\n\"XmlEchoServiceHost\"=\"" + web_host + "\"\n\"VersionServiceHost\"=\"" + web_host + "\"\n" +
                   ProxyValues(proxy),
               Profiles(machine));

    auto portwend = Start();
    // The client starts only after the version line, so the earlier lines are all in before the
    // delivery.
    QStringList lines = WaitForLineEnding(*portwend, QStringLiteral("available: v9.9.9.9"));
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(SmtpClientScript), QString::number(relayPort)});
    ASSERT_TRUE(client.waitForFinished(30000));
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    lines += WaitForLineEnding(*portwend, QStringLiteral("Ending mail delivery"));
    Terminate(*portwend);
    lines += QString::fromUtf8(portwend->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);

    // The background check of the selected server answers whenever it is done, so apart from the rest.
    QStringList texts = Texts(lines);
    const QStringList checks = texts.filter(QRegularExpression(QStringLiteral("^Server check ")));
    texts.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("Server check ")); });
    // Chosen first from the local facts (the gateway, say, where this machine has one), then refined by
    // the public address once the echo service answers.
    const QStringList statuses = texts.filter(QRegularExpression(QStringLiteral("^Status changed: ")));
    texts.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("Status changed: ")); });
    // Exactly two status lines: the first from local facts with no external address, the second
    // with the echoed 203.0.113.7.
    ASSERT_EQ(statuses.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(statuses[0].startsWith("Status changed: Internal IP: " + machine + " (On-line), External IP: n/a"))
        << statuses[0].toStdString();
    EXPECT_EQ(statuses[1], "Status changed: Internal IP: " + machine + " (On-line), External IP: 203.0.113.7");
    ASSERT_EQ(checks.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(checks[0].startsWith(QStringLiteral("Server check 127.0.0.1:"))) << checks[0].toStdString();
    EXPECT_TRUE(checks[0].endsWith(QStringLiteral(": reachable"))) << checks[0].toStdString();
    // What remains must match exactly and in order; the keyring line appears because no keyring
    // answers here.
    EXPECT_EQ(texts, (QStringList{
                         "Portwend started (v1.0.0.0)",
                         "No keyring answered: the proxy password stays in the settings file, readable only "
                         "by you: " +
                             StorePath(),
                         "Selected server: Lab [127.0.0.1]",
                         "A new version of Portwend is available: v9.9.9.9",
                         "Starting mail delivery",
                         QStringLiteral("Mail delivered (Lab, 127.0.0.1:%1): 250 OK").arg(SmtpPort),
                         "Ending mail delivery",
                         "Portwend closed",
                     }));
    // The server's report of the message, read once the delivery has ended.
    SmtpServer->waitForReadyRead(5000);
    const QByteArray received = SmtpServer->readAllStandardOutput();
    EXPECT_TRUE(received.contains("MAIL FROM anna@example.org TO bo@example.net")) << received.toStdString();
    EXPECT_TRUE(received.contains("Hello through the relay.")) << received.toStdString();
    ASSERT_FALSE(web.Requests().empty());
    // Every web request must carry the X-Tinyproxy header, which the proxy adds to what it
    // forwards.
    for (const TestHttpRequest &request : web.Requests())
        EXPECT_FALSE(request.Header("X-Tinyproxy").isEmpty())
            << "reached through the proxy: " << request.Target.toStdString();
}

TEST_F(PortwendEndToEnd, SigtermDuringAPendingWebRequestStillShutsDownInOrder) {
    TestHttpServer web([](const TestHttpRequest &request) {
        if (request.Target.contains("/versionfinder.php"))
            return TestHttpResponse{200, "", {}, true, 0}; // accepts, never answers
        return TestHttpResponse::Text(404, "none");
    });
    const QByteArray web_host = "127.0.0.1:" + QByteArray::number(web.Port());
    // No proxy settings here: the services are reached directly.
    WriteStore("\"Port\"=" + Dword(FreePort()) + "\n\"EchoServiceHost\"=\"" + web_host +
               "\"\n\"XmlEchoServiceHost\"=\"" + web_host + "\"\n\"VersionServiceHost\"=\"" + web_host + "\"\n");
    auto portwend = Start();
    ASSERT_FALSE(WaitForLines(*portwend, 1).isEmpty());
    // Polls every 100 ms, for at most 10 s, until the version request has arrived, so SIGTERM
    // lands while that request is pending.
    for (int waited = 0; waited < 100; ++waited) {
        const auto requests = web.Requests();
        if (std::any_of(requests.begin(), requests.end(),
                        [](const TestHttpRequest &r) { return r.Target.contains("/versionfinder.php"); }))
            break;
        QThread::msleep(100);
    }
    ::kill(portwend->processId(), SIGTERM);
    // Shutdown must finish within 10 s with code 0, and its last line must be the close line.
    ASSERT_TRUE(portwend->waitForFinished(10000)) << "the pending request does not hold the shutdown for 30 s";
    EXPECT_EQ(portwend->exitCode(), 0);
    const QStringList rest = QString::fromUtf8(portwend->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(rest.isEmpty());
    EXPECT_TRUE(rest.last().endsWith(QStringLiteral(" Portwend closed")));
}
