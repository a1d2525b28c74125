// Mail through the relay to servers that want TLS: a real SMTP server (aiosmtpd) with STARTTLS or with
// TLS from the first byte, a real client (swaks) speaking plain SMTP to the relay, and a test authority
// the relay is told to trust the standard OpenSSL way (SSL_CERT_FILE).
#include "PWRelayEngine.h"
#include "RelayTestKit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace RelayTestKit;

namespace {
const char *CertificateScript = PORTWEND_SOURCE_DIR "/tests/data/tls/make_certificates.sh";
const char *ServerScript = PORTWEND_SOURCE_DIR "/tests/data/tls/smtp_server.py";

bool Runs(const QString &program, const QStringList &arguments) {
    QProcess probe;
    probe.start(program, arguments);
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// A real SMTP server on 127.0.0.1 with the named certificate; stopped when destroyed.
class SmtpServer {
public:
    SmtpServer(const QString &folder, const QString &mode, const QString &certificate)
        : Mailbox(folder + "/mailbox-" + mode + "-" + certificate) {
        QFile::remove(Mailbox);
        Process.start("/usr/bin/python3",
                      {ServerScript, mode, folder + "/" + certificate + ".pem",
                       folder + (certificate == "wrongname" ? "/other.key" : "/server.key"), Mailbox});
        if (Process.waitForReadyRead(15000))
            Port = uint16_t(Process.readLine().trimmed().toUInt());
    }
    ~SmtpServer() {
        Process.closeWriteChannel();
        if (!Process.waitForFinished(5000))
            Process.kill();
        Process.waitForFinished(5000);
    }
    QByteArray Received() const {
        QFile file(Mailbox);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QProcess Process;
    QString Mailbox;
    uint16_t Port = 0;
};

class SecureRelay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Runs("openssl", {"version"}))
            Unavailable = "openssl is not installed";
        else if (!Runs("/usr/bin/python3", {"-c", "import aiosmtpd"}))
            Unavailable = "python3-aiosmtpd is not installed (make deps)";
        else if (!Runs("swaks", {"--version"}))
            Unavailable = "swaks is not installed (make deps)";
        if (!Unavailable.isEmpty())
            return;
        Folder = new QTemporaryDir;
        QProcess make;
        make.setWorkingDirectory(Folder->path());
        make.start("sh", {CertificateScript});
        if (!make.waitForFinished(60000) || make.exitCode() != 0)
            Unavailable = "the test certificates could not be made: " + QString::fromUtf8(make.readAllStandardError());
        QDir(Folder->path()).mkdir("nothing");
        // Only the test authority is trusted, whatever the system's store holds.
        qputenv("SSL_CERT_FILE", QFile::encodeName(Folder->path() + "/ca.pem"));
        qputenv("SSL_CERT_DIR", QFile::encodeName(Folder->path() + "/nothing"));
    }
    static void TearDownTestSuite() {
        delete Folder;
        Folder = nullptr;
    }
    void SetUp() override {
        if (!Unavailable.isEmpty())
            GTEST_SKIP() << Unavailable.toStdString();
    }

    // swaks sends one message, plain, with AUTH PLAIN as the server's user; its transcript on failure.
    static bool Send(uint16_t relayPort, QString &transcript) {
        QProcess swaks;
        swaks.start("swaks", {"--server",
                              "127.0.0.1",
                              "--port",
                              QString::number(relayPort),
                              "--from",
                              "anna@example.org",
                              "--to",
                              "bo@example.net",
                              "--auth",
                              "PLAIN",
                              "--auth-user",
                              "sender",
                              "--auth-password",
                              "secret",
                              "--header",
                              "Subject: secure upstream",
                              "--body",
                              "Hello over TLS.",
                              "--timeout",
                              "20"});
        const bool finished = swaks.waitForFinished(40000);
        transcript = QString::fromUtf8(swaks.readAllStandardOutput() + swaks.readAllStandardError());
        return finished && swaks.exitCode() == 0;
    }

    static QString Path() { return Folder->path(); }

    static inline QTemporaryDir *Folder = nullptr;
    static inline QString Unavailable;
};

size_t CountStartingWith(const std::vector<std::string> &lines, const std::string &start) {
    return size_t(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &line) { return line.rfind(start, 0) == 0; }));
}

const std::string Headline = "No secure connection to the server";
} // namespace

TEST_F(SecureRelay, MailArrivesOverTlsWithAuthFromAPlainClient) {
    const struct {
        const char *Mode;
        PWUpstreamSecurity Security;
    } cases[] = {{"starttls", PWUpstreamSecurity::StartTls}, {"tls", PWUpstreamSecurity::Tls}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Mode);
        SmtpServer server(Path(), c.Mode, "good");
        ASSERT_NE(server.Port, 0);
        Recorder recorder;
        RunningRelay relay(recorder);
        relay.Engine.SetDestination("localhost", server.Port, c.Security);

        QString transcript;
        EXPECT_TRUE(Send(relay.Port, transcript)) << transcript.toStdString();
        EXPECT_TRUE(transcript.contains("AUTH PLAIN")) << transcript.toStdString();
        const QByteArray received = server.Received();
        EXPECT_TRUE(received.contains("X-Test-Tls: 1 auth: 1")) << received.toStdString();
        EXPECT_TRUE(received.contains("Hello over TLS.")) << received.toStdString();
        ASSERT_TRUE(recorder.WaitForLines(2));
        EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"Starting mail delivery", "Ending mail delivery"}));
    }
}

// A second delivery to the same server resumes the TLS session of the first instead of a full
// handshake; a destination with another name for the same server never gets that session.
TEST_F(SecureRelay, SessionsAreResumedOnlyWithTheServerNameThatGaveThem) {
    SmtpServer server(Path(), "tls", "good");
    ASSERT_NE(server.Port, 0);
    Recorder recorder;
    RunningRelay relay(recorder);
    const struct {
        const char *Host;
        const char *Seen;
    } deliveries[] = {{"localhost", "resumed: 0"},
                      {"localhost", "resumed: 1"},
                      {"127.0.0.1", "resumed: 0"},
                      {"127.0.0.1", "resumed: 1"}};
    std::string host;
    qsizetype seenBefore = 0;
    for (const auto &delivery : deliveries) {
        SCOPED_TRACE(delivery.Host);
        if (host != delivery.Host)
            relay.Engine.SetDestination(host = delivery.Host, server.Port, PWUpstreamSecurity::Tls);
        QString transcript;
        ASSERT_TRUE(Send(relay.Port, transcript)) << transcript.toStdString();
        const QByteArray received = server.Received().mid(seenBefore);
        seenBefore += received.size();
        EXPECT_TRUE(received.contains(QByteArray("X-Test-Tls: 1 auth: 1 ") + delivery.Seen)) << received.toStdString();
    }
}

// A server that greets and answers EHLO without STARTTLS, and keeps what it is sent.
TestServer::Behaviour ServerWithoutStartTls(std::shared_ptr<std::string> received) {
    return [received](Fd &connection) {
        SendAll(connection.Get(), "220 plain.test ESMTP\r\n");
        *received = ReadExactly(connection.Get(), std::string("EHLO [127.0.0.1]\r\n").size(), 10s);
        SendAll(connection.Get(), "250-plain.test\r\n250-AUTH PLAIN\r\n250 SIZE 1000000\r\n");
        bool eof = false;
        *received += ReadAll(connection.Get(), eof, 10s);
    };
}

// The client speaks at once, before any greeting: none of it may reach a server in the clear.
TEST_F(SecureRelay, UntrustworthyServersAreRefusedWithATemporaryReplyAndOneLogLine) {
    const struct {
        const char *Name;
        const char *Mode; // null: a server without STARTTLS
        const char *Certificate;
        PWUpstreamSecurity Security;
        std::string Reason;
    } cases[] = {
        {"wrong host name", "starttls", "wrongname", PWUpstreamSecurity::StartTls,
         "its certificate was not accepted: hostname mismatch"},
        {"expired certificate", "tls", "expired", PWUpstreamSecurity::Tls,
         "its certificate was not accepted: certificate has expired"},
        {"no STARTTLS", nullptr, "", PWUpstreamSecurity::StartTls, "the server does not offer STARTTLS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        auto plainReceived = std::make_shared<std::string>();
        std::unique_ptr<SmtpServer> smtp;
        std::unique_ptr<TestServer> plain;
        uint16_t port = 0;
        if (c.Mode) {
            smtp = std::make_unique<SmtpServer>(Path(), c.Mode, c.Certificate);
            port = smtp->Port;
        } else {
            plain = std::make_unique<TestServer>(ServerWithoutStartTls(plainReceived));
            port = plain->Port();
        }
        ASSERT_NE(port, 0);
        Recorder recorder;
        RunningRelay relay(recorder);
        relay.Engine.SetDestination("localhost", port, c.Security);

        Fd client = Connect("127.0.0.1", relay.Port);
        ASSERT_TRUE(SendAll(client.Get(),
                            "EHLO client\r\nAUTH PLAIN AHNlbmRlcgBzZWNyZXQ=\r\nMAIL FROM:<anna@example.org>\r\n"));
        bool eof = false;
        const std::string reply = ReadAll(client.Get(), eof, 20s);
        const std::string expected = "421 4.7.0 " + Headline + " (localhost:" + std::to_string(port) + "): " + c.Reason;
        EXPECT_EQ(reply, expected + "\r\n");
        EXPECT_TRUE(eof);
        ASSERT_TRUE(recorder.WaitForLines(3));
        EXPECT_EQ(recorder.Lines(),
                  (std::vector<std::string>{"Starting mail delivery", expected.substr(10), "Ending mail delivery"}));
        EXPECT_EQ(CountStartingWith(recorder.Lines(), Headline), 1u);
        if (smtp) {
            EXPECT_TRUE(smtp->Received().isEmpty());
        } else {
            plain.reset(); // waits for the server's connection to end
            EXPECT_EQ(*plainReceived, "EHLO [127.0.0.1]\r\n");
        }
    }
}
