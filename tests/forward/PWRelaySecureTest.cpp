// Mail through the relay to servers that want TLS: a real SMTP server (aiosmtpd) with STARTTLS or with
// TLS from the first byte, a real client (swaks) speaking plain SMTP to the relay, and a test authority
// the relay is told to trust the standard OpenSSL way (SSL_CERT_FILE).
#include "PWRelayEngine.h"
#include "RelayTestKit.h"
#include "SecureServerKit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace RelayTestKit;

namespace {
using SecureServerKit::ServerWithoutStartTls;
using SecureServerKit::SmtpServer;

class SecureRelay : public SecureServerKit::Fixture {
protected:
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
        ASSERT_TRUE(recorder.WaitForLines(3));
        EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{
                                        "Starting mail delivery",
                                        "Mail delivered (localhost:" + std::to_string(server.Port) + "): 250 OK queued",
                                        "Ending mail delivery"}));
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

// The trust store is read whole when the destination is set: a certificate that leaves the disk
// afterwards still counts, so no certificate check waits on the disk while mail is relayed. With
// nothing to trust at all, every connection is refused.
TEST_F(SecureRelay, TrustStoreIsReadWholeWhenTheDestinationIsSet) {
    SmtpServer server(Path(), "tls", "good");
    ASSERT_NE(server.Port, 0);
    const QString folder = Path() + "/hashed";
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcess hash;
    hash.start("openssl", {"x509", "-hash", "-noout", "-in", Path() + "/ca.pem"});
    ASSERT_TRUE(hash.waitForFinished(10000));
    const QString authority = folder + "/" + QString::fromLatin1(hash.readAll().trimmed()) + ".0";
    ASSERT_TRUE(QFile::copy(Path() + "/ca.pem", authority));
    struct Environment {
        QByteArray File = qgetenv("SSL_CERT_FILE"), Folder = qgetenv("SSL_CERT_DIR");
        ~Environment() {
            qputenv("SSL_CERT_FILE", File);
            qputenv("SSL_CERT_DIR", Folder);
        }
    } restore;
    qputenv("SSL_CERT_FILE", QFile::encodeName(folder + "/none.pem"));
    qputenv("SSL_CERT_DIR", QFile::encodeName(folder));

    Recorder recorder;
    RunningRelay relay(recorder);
    relay.Engine.SetDestination("localhost", server.Port, PWUpstreamSecurity::Tls);
    ASSERT_TRUE(QFile::remove(authority));
    QString transcript;
    EXPECT_TRUE(Send(relay.Port, transcript)) << transcript.toStdString();
    EXPECT_TRUE(server.Received().contains("X-Test-Tls: 1 auth: 1")) << server.Received().toStdString();

    relay.Engine.SetDestination("localhost", server.Port, PWUpstreamSecurity::Tls); // the folder is empty now
    Fd client = Connect("127.0.0.1", relay.Port);
    bool eof = false;
    EXPECT_EQ(ReadAll(client.Get(), eof, 20s), "421 4.7.0 " + Headline + " (localhost:" + std::to_string(server.Port) +
                                                   "): the system's certificates could not be loaded\r\n");
}
