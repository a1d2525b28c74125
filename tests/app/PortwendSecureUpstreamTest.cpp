// The real program relays a plain client to a server that wants STARTTLS, as its profile says: the
// mail arrives over TLS, authenticated, and the program trusts the test authority the standard
// OpenSSL way (SSL_CERT_FILE).
#include "PortwendProcess.h"

namespace {
// Fixture: starts the TLS test server script in starttls mode with the certificate and key from
// Home and a mailbox file. The server's first output line is read later by the test.
struct PortwendSecureUpstream : PortwendProcessTest {
    QProcess SmtpServer;
    QString Mailbox;

    void SetUp() override {
        if (!Runs(QStringLiteral("openssl"), {QStringLiteral("version")}))
            GTEST_SKIP() << "openssl is not installed (make deps)";
        if (!Runs(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")}))
            GTEST_SKIP() << "python3-aiosmtpd is not installed (make deps)";
        if (!Runs(QStringLiteral("swaks"), {QStringLiteral("--version")}))
            GTEST_SKIP() << "swaks is not installed (make deps)";
        // This comes before the server and the program start, and ForgetTestAuthority in TearDown
        // undoes it.
        TrustTestAuthority();
        Mailbox = Home.path() + QStringLiteral("/mailbox");
        SmtpServer.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(PORTWEND_SOURCE_DIR "/tests/data/tls/smtp_server.py"),
                          QStringLiteral("starttls"), Home.path() + QStringLiteral("/good.pem"),
                          Home.path() + QStringLiteral("/server.key"), Mailbox});
        // This only waits until output is available. The line stays buffered for the test body to
        // read.
        ASSERT_TRUE(SmtpServer.waitForReadyRead(15000));
    }

    void TearDown() override {
        ForgetTestAuthority();
        SmtpServer.closeWriteChannel();
        SmtpServer.waitForFinished(5000);
    }
};
} // namespace

TEST_F(PortwendSecureUpstream, PlainClientMailReachesAStartTlsServer) {
    // The server's first line is the port it chose. toUInt gives 0 for anything that is not a
    // number.
    const quint16 smtpPort = quint16(SmtpServer.readLine().trimmed().toUInt());
    const quint16 relayPort = FreePort();
    // The profile targets "localhost" with Security set to 1, and the check line awaited below
    // reports a verified certificate for that port.
    WriteStore(QuietValues(relayPort), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\SMTP_Default]\n"
                                       "\"Server\"=\"localhost\"\n\"Port\"=" +
                                           Dword(smtpPort) + "\n\"Security\"=" + Dword(1) +
                                           "\n\"IP\"=\"0.0.0.0\"\n\"Mask\"=\"0.0.0.0\"\n\n");
    auto portwend = Start();
    QStringList lines = WaitForLineEnding(*portwend, QStringLiteral("Default [localhost]"));
    ASSERT_FALSE(lines.isEmpty());
    // The background check went through STARTTLS and a verified handshake as the relay will.
    const QString checked = QStringLiteral("Server check localhost:%1: reachable, certificate verified").arg(smtpPort);
    lines += WaitForLineEnding(*portwend, checked);
    EXPECT_TRUE(Texts(lines).contains(checked)) << lines.join('\n').toStdString();

    QProcess swaks;
    // The client sends plain SMTP with LOGIN authentication to the relay's port. The relay must
    // carry both the mail and the credentials to the STARTTLS server.
    swaks.start(QStringLiteral("swaks"),
                {"--server", "localhost", "--port", QString::number(relayPort), "--from", "anna@example.org", "--to",
                 "bo@example.net", "--auth", "LOGIN", "--auth-user", "sender", "--auth-password", "secret", "--body",
                 "Sent plain, carried over TLS.", "--timeout", "20"});
    ASSERT_TRUE(swaks.waitForFinished(40000));
    EXPECT_EQ(swaks.exitCode(), 0) << swaks.readAllStandardOutput().toStdString();
    // Delivery is known to be over only once this line appears, and only then is the program
    // terminated.
    lines += WaitForLineEnding(*portwend, QStringLiteral("Ending mail delivery"));
    Terminate(*portwend);
    EXPECT_TRUE(Texts(lines).contains(QStringLiteral("Starting mail delivery"))) << lines.join('\n').toStdString();

    QFile mailbox(Mailbox);
    ASSERT_TRUE(mailbox.open(QIODevice::ReadOnly));
    const QByteArray received = mailbox.readAll();
    // The server script writes this marker into the mailbox, recording that the mail came over TLS
    // and was authenticated.
    EXPECT_TRUE(received.contains("X-Test-Tls: 1 auth: 1")) << received.toStdString();
    EXPECT_TRUE(received.contains("Sent plain, carried over TLS.")) << received.toStdString();
}
