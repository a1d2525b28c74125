// On a machine with several accounts the program carries only its own user's mail: a mail client of
// another user is refused before anything reaches the server, until the settings open the relay to
// every local user. Run as root, so that a client can run as another user.
#include "PortwendProcess.h"

#include <QStandardPaths>

#include <unistd.h>

namespace {
const char *SmtpServerScript = R"(
import sys
from aiosmtpd.controller import Controller
class Tell:
    async def handle_DATA(self, server, session, envelope):
        print("MAIL FROM", envelope.mail_from, flush=True)
        return "250 OK"
controller = Controller(Tell(), hostname="127.0.0.1", port=int(sys.argv[1]))
controller.start()
print("READY", flush=True)
sys.stdin.read()
controller.stop()
)";

// Fixture for the other-user test: SetUp checks for root and each outside tool, then starts the
// SMTP server on a free port. The test body reads that server's output only after both rounds.
struct PortwendOtherUsers : PortwendProcessTest {
    QProcess SmtpServer;
    quint16 SmtpPort = FreePort();

    void SetUp() override {
        // Only root can make setpriv switch a child to another user. Each skip comes before the
        // server starts, so a skipped test leaves no process behind.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to run a mail client as another user";
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "setpriv is not installed (util-linux)";
        if (!Runs(QStringLiteral("swaks"), {QStringLiteral("--version")}))
            GTEST_SKIP() << "swaks is not installed (make deps)";
        if (!Runs(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")}))
            GTEST_SKIP() << "python3-aiosmtpd is not installed (make deps)";
        SmtpServer.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral("-c"), QString::fromLatin1(SmtpServerScript), QString::number(SmtpPort)});
        // The server prints READY once it listens, and it fails here if it does not within 10 s.
        ASSERT_TRUE(SmtpServer.waitForReadyRead(10000));
        ASSERT_TRUE(SmtpServer.readLine().startsWith("READY"));
    }

    void TearDown() override {
        SmtpServer.closeWriteChannel();
        // Closing the server's standard input ends its stdin read, so the script stops its
        // controller and exits.
        SmtpServer.waitForFinished(5000);
    }

    // swaks from sender through the relay, as user nobody when asked; its exit code.
    static int SendMail(quint16 relayPort, const QString &sender, bool asNobody) {
        QStringList command{QStringLiteral("swaks"),    "--server",  "127.0.0.1", "--port",
                            QString::number(relayPort), "--from",    sender,      "--to",
                            "bo@example.net",           "--timeout", "20"};
        if (asNobody)
            command = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + command;
        QProcess swaks;
        // The child may run as nobody, so it starts in "/" rather than in the test's folder, which
        // that user may not be allowed to enter.
        swaks.setWorkingDirectory(QStringLiteral("/"));
        swaks.start(asNobody ? QStringLiteral("setpriv") : command.takeFirst(), command);
        swaks.waitForFinished(40000);
        // After a timeout or a failed start this is whatever exit code QProcess holds, not
        // necessarily a success.
        return swaks.exitCode();
    }
};
} // namespace

TEST_F(PortwendOtherUsers, AnotherUsersClientIsRefusedUntilTheSettingOpensTheRelay) {
    QStringList received;
    // Two rounds: first without the setting, then with AllowOtherUsers=1. Each round starts a
    // fresh program with its own store on a new relay port.
    for (const bool allowOthers : {false, true}) {
        SCOPED_TRACE(allowOthers ? "AllowOtherUsers=1" : "AllowOtherUsers absent");
        const quint16 relayPort = FreePort();
        // The dword line is appended only in the second round. The SMTP_Default profile points the
        // relay at the test server.
        WriteStore(QuietValues(relayPort) + (allowOthers ? "\"AllowOtherUsers\"=dword:00000001\n" : ""),
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\SMTP_Default]\n\"Server\"=\"127.0.0.1\"\n"
                   "\"Port\"=" +
                       Dword(SmtpPort) + "\n\"IP\"=\"0.0.0.0\"\n\"Mask\"=\"0.0.0.0\"\n\n");
        auto portwend = Start();
        // An empty result means the profile line never appeared, and the round stops.
        QStringList lines = WaitForLineEnding(*portwend, QStringLiteral("Default [127.0.0.1]"));
        ASSERT_FALSE(lines.isEmpty());

        // Each round uses its own sender for the other user's mail, so the server's record shows
        // which of them got through.
        const QString other = allowOthers ? QStringLiteral("allowed@example.org") : QStringLiteral("other@example.org");
        const int otherExit = SendMail(relayPort, other, true);
        // The other user's swaks succeeds only when the setting allows other users. In the first
        // round it must fail.
        EXPECT_EQ(otherExit == 0, allowOthers);
        EXPECT_EQ(SendMail(relayPort, QStringLiteral("own@example.org"), false), 0);
        lines += WaitForLineEnding(*portwend, QStringLiteral("Ending mail delivery"));
        Terminate(*portwend);
        // Whatever the program wrote between the last wait and its end is added, so a late refusal
        // line is still counted.
        lines += QString::fromUtf8(portwend->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const QStringList refusals = Texts(lines).filter(QStringLiteral("Refused a connection from user"));
        if (allowOthers)
            EXPECT_TRUE(refusals.isEmpty()) << lines.join('\n').toStdString();
        else
            EXPECT_EQ(refusals, QStringList{QStringLiteral("Refused a connection from user nobody (uid 65534)")})
                << lines.join('\n').toStdString();
    }
    // After both rounds the server's output is drained. Each pass waits up to 2 s for more, and
    // the loop ends when nothing arrives and no complete line is left in the buffer.
    while (SmtpServer.waitForReadyRead(2000) || SmtpServer.canReadLine())
        while (SmtpServer.canReadLine())
            if (const QString line = QString::fromUtf8(SmtpServer.readLine()).trimmed(); line.startsWith("MAIL FROM"))
                received << line;
    // The refused mail never reaches the server, so the order is: own mail from round one, then
    // allowed and own mail from round two.
    EXPECT_EQ(received,
              (QStringList{"MAIL FROM own@example.org", "MAIL FROM allowed@example.org", "MAIL FROM own@example.org"}));
}
