// Every way a delivery can fail before the server has spoken gives the mail client a 421 with the
// reason and the log one line naming the server; every delivery that got going ends in one log line
// that says how it ended. The real program, a real SMTP client (swaks), real servers on loopback.
#include "PortwendProcess.h"

namespace {
// Starts fault servers from a Python script given a mode, the certificate and the key, writes
// profiles for portwend, and sends through it with swaks.
struct PortwendDeliveryReasons : PortwendProcessTest {
    static QByteArray Profile(const QByteArray &section, const QByteArray &host, quint16 port, int security,
                              const QByteArray &name = {}) {
        return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\" + section + "]\n" +
               (name.isEmpty() ? QByteArray() : "\"Name\"=\"" + name + "\"\n") + "\"Server\"=\"" + host +
               "\"\n\"Port\"=" + Dword(port) + "\n\"Security\"=" + Dword(quint32(security)) +
               "\n\"IP\"=\"0.0.0.0\"\n\"Mask\"=\"0.0.0.0\"\n\n";
    }

    // Kept so TearDown can stop each server: its stdin is closed, and it is killed if it has not
    // ended after 5 s.
    std::vector<std::unique_ptr<QProcess>> Servers;
    quint16 RelayPort = 0;

    // Each missing tool skips the test rather than failing it.
    void SetUp() override {
        if (!Runs(QStringLiteral("openssl"), {QStringLiteral("version")}))
            GTEST_SKIP() << "openssl is not installed (make deps)";
        if (!Runs(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")}))
            GTEST_SKIP() << "python3-aiosmtpd is not installed (make deps)";
        if (!Runs(QStringLiteral("swaks"), {QStringLiteral("--version")}))
            GTEST_SKIP() << "swaks is not installed (make deps)";
        TrustTestAuthority();
    }

    void TearDown() override {
        ForgetTestAuthority();
        for (const auto &server : Servers) {
            server->closeWriteChannel();
            if (!server->waitForFinished(5000))
                server->kill();
        }
    }

    // A server of tests/data/tls/smtp_faults.py; its port.
    quint16 Serve(const QString &mode) {
        // The script's first output line is taken as the port number; if none comes within 15 s,
        // the expectation fails and toUInt's 0 is returned as the port.
        auto server = std::make_unique<QProcess>();
        server->start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(PORTWEND_SOURCE_DIR "/tests/data/tls/smtp_faults.py"), mode,
                       Home.path() + QStringLiteral("/good.pem"), Home.path() + QStringLiteral("/server.key")});
        // EXPECT, not ASSERT, because this function returns a value.
        EXPECT_TRUE(server->waitForReadyRead(15000)) << mode.toStdString();
        const quint16 port = quint16(server->readLine().trimmed().toUInt());
        Servers.push_back(std::move(server));
        return port;
    }

    std::unique_ptr<QProcess> StartWith(const QByteArray &profiles, const QString &shown) {
        // A fresh relay port for each start; Send uses it to reach this instance.
        RelayPort = FreePort();
        WriteStore(QuietValues(RelayPort), profiles);
        auto portwend = Start();
        const QStringList lines = WaitForLineEnding(*portwend, shown);
        EXPECT_FALSE(lines.isEmpty()) << shown.toStdString();
        return portwend;
    }

    // swaks's transcript of one message through the relay.
    QString Send(const QStringList &extra = {}) {
        QProcess swaks;
        // The sender is fixed and swaks gives up after 40 s, within the 60 s allowed to finish;
        // the transcript comes from stdout.
        swaks.start(QStringLiteral("swaks"), QStringList{"--server", "127.0.0.1", "--port", QString::number(RelayPort),
                                                         "--from", "anna@example.org", "--timeout", "40"} +
                                                 extra);
        EXPECT_TRUE(swaks.waitForFinished(60000));
        return QString::fromUtf8(swaks.readAllStandardOutput());
    }

    // Reads log lines until one contains text; all lines read.
    static QStringList WaitForLineWith(QProcess &process, const QString &text) {
        QStringList lines;
        // Reads one line at a time with 30 s each; an empty read ends the loop, so the last line
        // may lack the text and callers check it themselves.
        while (lines.isEmpty() || !lines.last().contains(text)) {
            const QStringList next = WaitForLines(process, 1, 30000);
            if (next.isEmpty())
                break;
            lines << next;
        }
        return lines;
    }
};
} // namespace

TEST_F(PortwendDeliveryReasons, EveryFailureBeforeTheServerSpokeGivesTheClientA421AndTheLogItsLine) {
    const struct {
        const char *Name;
        const char *Mode; // "" for a port where nothing listens
        const char *Host;
        int Security;
        const char *Status;
        const char *Reason;
    } cases[] = {
        {"server down", "", "127.0.0.1", 0, "421 4.4.1", "connection refused"},
        {"silent server", "silent", "127.0.0.1", 0, "421 4.4.1", "the server did not answer in time"},
        {"TLS-first port behind STARTTLS", "tls", "localhost", 1, "421 4.7.0",
         "the server expects TLS from the first byte: choose TLS for this profile"},
        {"plain port behind TLS", "mail", "localhost", 2, "421 4.7.0",
         "the server speaks plain SMTP on this port: choose STARTTLS"},
        {"421 greeting in TLS mode", "tls421", "localhost", 2, "421 4.7.0",
         "the server refused: 421 4.3.2 Service shutting down"},
        {"1 MiB reply line", "hugeline", "localhost", 1, "421 4.7.0", "the server's answer is not SMTP: 220-xxx"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // An empty mode takes a free port where nothing listens, which gives "connection refused".
        const quint16 port = *c.Mode ? Serve(QString::fromLatin1(c.Mode)) : FreePort();
        auto portwend = StartWith(Profile("SMTP_Default", c.Host, port, c.Security),
                                  QStringLiteral("Default [%1]").arg(QLatin1String(c.Host)));
        const QString transcript = Send({"--to", "bo@example.net"});
        const QString route = QStringLiteral("(Default, %1:%2): ").arg(QLatin1String(c.Host)).arg(port);
        const QStringList lines = WaitForLineWith(*portwend, route);
        Terminate(*portwend);

        const qsizetype at = transcript.indexOf(QLatin1String(c.Status));
        ASSERT_GE(at, 0) << transcript.toStdString();
        // The reply is the transcript from the status code to the end of that line.
        const QString reply = transcript.mid(at).section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(reply.contains(QLatin1String(c.Reason))) << reply.toStdString();
        // Two bytes are added for CR LF, since the 512-byte limit of RFC 5321 counts them.
        EXPECT_LE(reply.toUtf8().size() + 2, 512) << "an SMTP reply line has at most 512 bytes";
        ASSERT_FALSE(lines.isEmpty());
        // The last line read is the one naming the route, and it must carry the same reason the
        // client saw.
        EXPECT_TRUE(lines.last().contains(route + QLatin1String(c.Reason))) << lines.join('\n').toStdString();
        for (const QString &line : lines)
            EXPECT_LT(line.size(), 1024) << "a log line of bounded length";
    }
}

TEST_F(PortwendDeliveryReasons, EachDeliveryEndsInOneLineThatSaysHow) {
    // One "mail" server and one portwend instance carry all three deliveries in turn.
    const quint16 port = Serve(QStringLiteral("mail"));
    auto portwend = StartWith(Profile("SMTP_Default", "127.0.0.1", port, 0), QStringLiteral("Default [127.0.0.1]"));
    const QString route = QStringLiteral("(Default, 127.0.0.1:%1)").arg(port);
    const struct {
        const char *Name;
        QStringList Arguments;
        QString Line;
    } cases[] = {
        {"delivered", {"--to", "bo@example.net"}, "Mail delivered " + route + ": 250 2.0.0 Ok: queued as 4TEST1"},
        {"refused",
         {"--to", "refuse@example.net"},
         "Mail refused by the server " + route +
             ": 550 5.1.1 <refuse@example.net>: Recipient address rejected: no such user"},
        {"cut",
         {"--to", "bo@example.net", "--header", "Subject: cut"},
         "Mail delivery cut off before the message was complete " + route},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Send(c.Arguments);
        const QStringList lines = WaitForLineWith(*portwend, QStringLiteral("Ending mail delivery"));
        const QStringList texts = Texts(lines);
        // Exactly one line per delivery names the route, so how it ended is told once.
        EXPECT_EQ(texts.filter(route).size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(texts.contains(c.Line)) << lines.join('\n').toStdString();
    }
    Terminate(*portwend);
}

// Each instance has its own settings and runtime folders, as two users' instances would.
TEST_F(PortwendDeliveryReasons, TwoInstancesPointedAtEachOtherRefuseInsteadOfChaining) {
    QTemporaryDir otherHome;
    // Reserved for the second instance's relay; the first instance's profile points at it before
    // it listens.
    const quint16 second = FreePort();
    auto one = StartWith(Profile("SMTP_Default", "127.0.0.1", second, 0), QStringLiteral("Default [127.0.0.1]"));
    // Kept so the second instance's profile can point back at the first.
    const quint16 onePort = RelayPort;

    QFile store(otherHome.path() + QStringLiteral("/portwend.reg"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    // Written directly rather than with WriteStore, because this is the second instance's file,
    // with its own header line.
    store.write("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n" +
                QuietValues(second) + "\n" + Profile("SMTP_Default", "127.0.0.1", onePort, 0));
    store.close();
    QProcess two;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherHome.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), otherHome.path() + QStringLiteral("/state"));
    // A separate config folder too, so the two instances share no folder at all.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), otherHome.path() + QStringLiteral("/config"));
    two.setProcessEnvironment(environment);
    two.start(BinaryDir() + QStringLiteral("/portwend"), {"--headless", "--store", store.fileName()});
    ASSERT_FALSE(WaitForLineEnding(two, QStringLiteral("Default [127.0.0.1]")).isEmpty());

    const QString transcript = Send({"--to", "bo@example.net"});
    // The first instance's log names the second's relay port as the one it would relay to itself
    // through.
    const QString refused = QStringLiteral("which would relay to itself: 127.0.0.1:%1").arg(second);
    QStringList oneLines = WaitForLineWith(*one, refused);
    EXPECT_TRUE(transcript.contains(QStringLiteral("Refused: the server is"))) << transcript.toStdString();
    Terminate(*one);
    Terminate(two);
    oneLines += QString::fromUtf8(one->readAllStandardOutput()).split('\n');
    const QStringList twoLines = QString::fromUtf8(two.readAllStandardOutput()).split('\n');
    // Neither instance started a delivery, so the refusal came before any chaining.
    EXPECT_TRUE(oneLines.filter(QStringLiteral("Starting mail delivery")).isEmpty())
        << oneLines.join('\n').toStdString();
    EXPECT_TRUE(twoLines.filter(QStringLiteral("Starting mail delivery")).isEmpty())
        << twoLines.join('\n').toStdString();
}

// Both profiles match every address of this machine; the first one's server is down.
TEST_F(PortwendDeliveryReasons, ClosedRouteFallsOverToTheNextMatchingProfileAndIsTriedLastAfterwards) {
    if (MachineAddress().isEmpty())
        GTEST_SKIP() << "no network address here for a profile to match";
    const quint16 up = Serve(QStringLiteral("mail"));
    const quint16 down = FreePort();
    // Down is SMTP_0 and Up is SMTP_1, and the shown profile is Down, the first match.
    auto portwend =
        StartWith(Profile("SMTP_0", "127.0.0.1", down, 0, "Down") + Profile("SMTP_1", "127.0.0.1", up, 0, "Up"),
                  QStringLiteral("Down [127.0.0.1]"));
    const QString failed =
        QStringLiteral("The mail could not be handed to the server (Down, 127.0.0.1:%1): connection refused").arg(down);
    const QString carried = QStringLiteral("Mail delivered (Up, 127.0.0.1:%1): 250 2.0.0 Ok: queued as 4TEST1").arg(up);
    // The first delivery logs Down's failure and is carried by Up; the second has no failure line,
    // because Down is now tried last.
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first delivery" : "second delivery");
        const QString transcript = Send({"--to", "bo@example.net"});
        EXPECT_TRUE(transcript.contains(QStringLiteral("250 2.0.0 Ok: queued as 4TEST1"))) << transcript.toStdString();
        const QStringList texts = Texts(WaitForLineWith(*portwend, QStringLiteral("Ending mail delivery")));
        EXPECT_TRUE(texts.contains(carried)) << texts.join('\n').toStdString();
        EXPECT_EQ(texts.contains(failed), first) << texts.join('\n').toStdString();
    }
    Terminate(*portwend);
}
