// Mail through the relay for profiles that sign in with OAuth: the relay signs in to a real SMTP server
// (aiosmtpd, STARTTLS or TLS from the first byte) with the profile's token, and answers the mail
// client's own AUTH itself. The credentials are a small stand-in for the program's token keeper.
#include "PWClientAuthFront.h"
#include "PWRelayCredentials.h"
#include "PWRelayEngine.h"
#include "PWUpstreamSignIn.h"
#include "RelayTestKit.h"
#include "SecureServerKit.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace RelayTestKit;

namespace {
// The path is joined at compile time from the PORTWEND_SOURCE_DIR macro and a literal.
const char *OAuthServerScript = PORTWEND_SOURCE_DIR "/tests/data/tls/smtp_oauth_server.py";
const char Account[] = "anna@example.org";
// GoodToken is handed to the server script as the token it takes; the tests also check that it
// never shows in a log line.
const char GoodToken[] = "token-that-the-server-takes";
// The password the client gives; it must reach neither the server nor the log.
const char ClientPassword[] = "client-password-never-sent";

// Answers asks in order from a list (the last answer repeats), at once or from another thread later.
class TestCredentials : public PWRelayCredentials {
public:
    // Kind and Token are handed to the callback as given; a Delay of 0 answers on the asking
    // thread, and anything longer answers from a new thread.
    struct Reply {
        Answer Kind;
        std::string Token;
        std::chrono::milliseconds Delay{0};
    };
    explicit TestCredentials(std::vector<Reply> replies) : Replies(std::move(replies)) {}
    // Joining every late thread here means no callback runs after the object is gone.
    ~TestCredentials() override {
        for (std::thread &late : Late)
            late.join();
    }
    void Ask(const std::string &profile, Done done) override {
        std::lock_guard<std::mutex> lock(Lock);
        Asked.push_back(profile);
        // The reply is chosen by how many asks there have been, held at the last entry: with two
        // replies, asks 1, 2 and 3 take entries 0, 1 and 1.
        const Reply reply = Replies[std::min(Asked.size(), Replies.size()) - 1];
        const Grant grant{Account, reply.Token};
        // An immediate answer is given on the caller's thread while Lock is still held.
        if (reply.Delay.count() == 0)
            return done(reply.Kind, grant);
        // reply, grant and done are captured by value, so the thread needs nothing from the call
        // once Ask returns.
        Late.emplace_back([reply, grant, done] {
            std::this_thread::sleep_for(reply.Delay);
            done(reply.Kind, grant);
        });
    }
    void Refused(const std::string &profile) override {
        std::lock_guard<std::mutex> lock(Lock);
        RefusedFor.push_back(profile);
    }
    // Both accessors return copies made under the lock, so callers can read them while late
    // threads may still be running.
    std::vector<std::string> Asks() const {
        std::lock_guard<std::mutex> lock(Lock);
        return Asked;
    }
    std::vector<std::string> Refusals() const {
        std::lock_guard<std::mutex> lock(Lock);
        return RefusedFor;
    }

private:
    // mutable so that the const accessors can lock.
    mutable std::mutex Lock;
    std::vector<Reply> Replies;
    std::vector<std::string> Asked;
    std::vector<std::string> RefusedFor;
    std::vector<std::thread> Late;
};

// The OAuth server of smtp_oauth_server.py; mechanisms as it takes them ("OAUTHBEARER,XOAUTH2", "none").
class OAuthServer {
public:
    OAuthServer(const QString &folder, const QString &mode, const QString &mechanisms)
        : Mailbox(folder + "/oauth-" + mode + "-" + QString(mechanisms).replace(',', '-')) {
        // Files left from an earlier run are removed, so Received and Auths show only this
        // server's work.
        QFile::remove(Mailbox);
        QFile::remove(Mailbox + ".auth");
        Process.start("/usr/bin/python3", {OAuthServerScript, mode, folder + "/good.pem", folder + "/server.key",
                                           Mailbox, mechanisms, GoodToken});
        // The script's first line of output is taken as its port; if none comes within 15 s, Port
        // stays 0, which every test asserts against.
        if (Process.waitForReadyRead(15000))
            Port = uint16_t(Process.readLine().trimmed().toUInt());
    }
    ~OAuthServer() {
        // The script's input is closed first; only if the script has not ended within 5 s is it
        // killed and waited for again.
        Process.closeWriteChannel();
        if (!Process.waitForFinished(5000))
            Process.kill();
        Process.waitForFinished(5000);
    }
    QByteArray Received() const { return Read(Mailbox); }
    // Every AUTH the server was given, decoded, a line each.
    QByteArray Auths() const { return Read(Mailbox + ".auth"); }

    QProcess Process;
    QString Mailbox;
    uint16_t Port = 0;

private:
    // A missing or unreadable file gives an empty array, which the tests read as nothing received.
    static QByteArray Read(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

class OAuthRelay : public SecureServerKit::Fixture {
protected:
    // swaks sends one message to the relay, with AUTH as given ("" for none); its transcript.
    static bool Send(uint16_t relayPort, const QString &auth, QString &transcript) {
        QStringList arguments{"--server",  "127.0.0.1",
                              "--port",    QString::number(relayPort),
                              "--from",    "anna@example.org",
                              "--to",      "bo@example.net",
                              "--header",  "Subject: OAuth upstream",
                              "--body",    "Hello with a token.",
                              "--timeout", "30"};
        // The user name and the password are added only with a mechanism; with "" swaks does not
        // sign in.
        if (!auth.isEmpty())
            arguments << "--auth" << auth << "--auth-user"
                      << "anna"
                      << "--auth-password" << ClientPassword;
        QProcess swaks;
        swaks.start("swaks", arguments);
        const bool finished = swaks.waitForFinished(60000);
        transcript = QString::fromUtf8(swaks.readAllStandardOutput() + swaks.readAllStandardError());
        // True only when swaks ended within 60 s with exit code 0; transcript holds its output and
        // its errors either way.
        return finished && swaks.exitCode() == 0;
    }
    static void Route(PWRelayEngine &engine, uint16_t port, PWUpstreamSecurity security) {
        // One route named Office, the profile name the credentials are asked for and the log lines
        // mention.
        engine.SetRoutes({{"Office", "localhost", port, security, true}});
    }
    // A match anywhere inside any recorded line counts.
    static bool Logged(const Recorder &recorder, const std::string &text) {
        const std::vector<std::string> lines = recorder.Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &line) { return line.find(text) != std::string::npos; });
    }
    // No secret in any log line: neither the token nor the client's password.
    static void ExpectNoSecretLogged(const Recorder &recorder) {
        for (const std::string &line : recorder.Lines()) {
            // "stale-token" is the token the renewal cases hand out first; it must not be logged
            // either.
            EXPECT_EQ(line.find(GoodToken), std::string::npos) << line;
            EXPECT_EQ(line.find("stale-token"), std::string::npos) << line;
            EXPECT_EQ(line.find(ClientPassword), std::string::npos) << line;
        }
    }
};

// Reads from fd until the text read so far ends in end (or 20 s pass).
std::string ReadThrough(int fd, const std::string &end) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop ends when the text read ends with end, after 20 s, or when recv reports the close
    // or an error; whatever was read is returned.
    while (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        pollfd ready{fd, POLLIN, 0};
        // A 100 ms poll lets the deadline be checked while nothing arrives.
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
        if (size <= 0)
            break;
        text.append(buffer, std::size_t(size));
    }
    return text;
}

using Reply = TestCredentials::Reply;
using Answer = PWRelayCredentials::Answer;
} // namespace

// The client's lines until its first command of mail: what it is answered here, what goes on.
// ">" marks a line for the server, "|" the line from which everything passes on.
TEST(PWClientAuthFront, AnswersTheClientsAuthAndPassesTheRestOn) {
    // Each case feeds its lines to a fresh front and records each action as its text behind a
    // mark, so an unmarked entry such as Authenticated is an answer given here.
    const struct {
        const char *Name;
        std::vector<std::string> Lines;
        std::vector<std::string> Actions;
    } cases[] = {
        {"PLAIN with initial response", {"AUTH PLAIN AGFubmEAcHc=\r\n"}, {PWClientAuthFront::Authenticated}},
        {"PLAIN without", {"auth plain\r\n", "AGFubmEAcHc=\r\n"}, {"334 \r\n", PWClientAuthFront::Authenticated}},
        {"LOGIN",
         {"AUTH LOGIN\r\n", "YW5uYQ==\r\n", "cHc=\r\n"},
         {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", PWClientAuthFront::Authenticated}},
        {"LOGIN with the user name",
         {"AUTH LOGIN YW5uYQ==\r\n", "cHc=\r\n"},
         {"334 UGFzc3dvcmQ6\r\n", PWClientAuthFront::Authenticated}},
        {"cancelled, then again",
         {"AUTH PLAIN\r\n", "*\r\n", "AUTH PLAIN AGFubmEAcHc=\r\n"},
         {"334 \r\n", "501 5.7.0 Authentication cancelled\r\n", PWClientAuthFront::Authenticated}},
        {"no mechanism",
         {"AUTH\r\n", "AUTH *\r\n"},
         {"501 5.5.4 Syntax: AUTH mechanism [initial-response]\r\n",
          "501 5.5.4 Syntax: AUTH mechanism [initial-response]\r\n"}},
        {"other mechanism",
         {"AUTH CRAM-MD5\r\n"},
         {"504 5.5.4 Unrecognized authentication type, use PLAIN or LOGIN\r\n"}},
        {"twice",
         {"AUTH PLAIN AGFubmEAcHc=\r\n", "AUTH LOGIN\r\n"},
         {PWClientAuthFront::Authenticated, "503 5.5.1 Already authenticated\r\n"}},
        {"hello and the mail",
         {"EHLO client\r\n", "NOOP\r\n", "RSET\r\n", "HELO client\r\n", "MAIL FROM:<anna@example.org>\r\n"},
         {">EHLO client\r\n", ">NOOP\r\n", ">RSET\r\n", ">HELO client\r\n", "|MAIL FROM:<anna@example.org>\r\n"}},
        {"QUIT goes on", {"QUIT\r\n"}, {"|QUIT\r\n"}},
    };
    // e.g. "cancelled, then again": "AUTH PLAIN" is answered "334 ", "*" cancels it with a 501,
    // and a second AUTH with its response then succeeds.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        PWClientAuthFront front;
        std::vector<std::string> actions;
        for (const std::string &line : c.Lines) {
            const PWClientAuthFront::Action action = front.Line(line);
            // No mark means the front answers the client itself, ">" that the line goes to the
            // server, and "|" that everything from this line on passes through.
            const char *mark = action.Kind == PWClientAuthFront::Step::ToServer ? ">"
                               : action.Kind == PWClientAuthFront::Step::PassOn ? "|"
                                                                                : "";
            actions.push_back(mark + action.Text);
        }
        EXPECT_EQ(actions, c.Actions);
    }
}

// The server's EHLO reply as the client sees it: our AUTH, no STARTTLS, the rest as it was.
TEST(PWClientAuthFront, EhloReplyOffersPlainAndLoginWithoutStartTls) {
    // e.g. the last case: the one-line reply "250 mail.test" becomes "250-mail.test" followed by
    // the final "250 AUTH PLAIN LOGIN"; in every case the server's own AUTH and STARTTLS lines are
    // dropped.
    const struct {
        std::string Server;
        std::string Client;
    } cases[] = {
        {"250-mail.test\r\n250-STARTTLS\r\n250-AUTH XOAUTH2 OAUTHBEARER PLAIN\r\n250 HELP\r\n",
         "250-mail.test\r\n250-AUTH PLAIN LOGIN\r\n250 HELP\r\n"},
        {"250-mail.test\r\n250-SIZE 100\r\n250 AUTH XOAUTH2\r\n",
         "250-mail.test\r\n250-SIZE 100\r\n250 AUTH PLAIN LOGIN\r\n"},
        {"250-mail.test\r\n250-AUTH XOAUTH2\r\n250-AUTH=XOAUTH2\r\n250 STARTTLS\r\n",
         "250-mail.test\r\n250 AUTH PLAIN LOGIN\r\n"},
        {"250-mail.test\r\n250 SIZE 100\r\n", "250-mail.test\r\n250-AUTH PLAIN LOGIN\r\n250 SIZE 100\r\n"},
        {"250 mail.test\r\n", "250-mail.test\r\n250 AUTH PLAIN LOGIN\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Server);
        EXPECT_EQ(PWClientAuthFront::ClientEhloReply(c.Server), c.Client);
    }
    PWClientAuthFront front;
    front.Line("HELO client\r\n");
    // After HELO, unlike EHLO, the server's reply reaches the client unchanged.
    EXPECT_EQ(front.ServerReply("250 mail.test\r\n"), "250 mail.test\r\n") << "HELO's reply stays as it is";
}

TEST(PWUpstreamSignIn, ChoosesOAuthBearerBeforeXOAuth2FromTheAuthLines) {
    using PWUpstreamSignIn::Mechanism;
    // e.g. the first case offers both mechanisms and gets OAuthBearer; "AUTH=LOGIN xoauth2" counts
    // in lower case; XOAUTH2 on a line without AUTH, or in the greeting line, gives None.
    const struct {
        std::string Reply;
        Mechanism Expected;
    } cases[] = {
        {"250-mail.test\r\n250-AUTH PLAIN XOAUTH2 OAUTHBEARER\r\n250 HELP\r\n", Mechanism::OAuthBearer},
        {"250-mail.test\r\n250 AUTH=LOGIN xoauth2\r\n", Mechanism::XOAuth2},
        {"250-mail.test\r\n250-AUTH PLAIN LOGIN\r\n250 XOAUTH2\r\n", Mechanism::None},
        {"250 XOAUTH2 OAUTHBEARER greets\r\n", Mechanism::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Reply);
        EXPECT_EQ(PWUpstreamSignIn::Choose(c.Reply), c.Expected);
    }
}

// The client signs in with any user name and password, or not at all; the server gets the token and
// never the client's password.
TEST_F(OAuthRelay, MailGoesOutSignedInWithTheTokenWhateverTheClientsAuth) {
    // The four cases cross both security modes with server mechanism lists and client AUTH
    // choices; Used is the mechanism the server must see first.
    const struct {
        const char *Mode;
        PWUpstreamSecurity Security;
        const char *Mechanisms;
        const char *ClientAuth;
        const char *Used;
    } cases[] = {
        {"starttls", PWUpstreamSecurity::StartTls, "OAUTHBEARER,XOAUTH2", "", "OAUTHBEARER"},
        {"tls", PWUpstreamSecurity::Tls, "XOAUTH2", "PLAIN", "XOAUTH2"},
        {"starttls", PWUpstreamSecurity::StartTls, "XOAUTH2", "LOGIN", "XOAUTH2"},
        {"tls", PWUpstreamSecurity::Tls, "OAUTHBEARER", "LOGIN", "OAUTHBEARER"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Mode) + " " + c.Mechanisms + " client AUTH " + c.ClientAuth);
        // A fresh server, relay and recorder per case, so each mailbox and each log belongs to one
        // case.
        OAuthServer server(Path(), c.Mode, c.Mechanisms);
        ASSERT_NE(server.Port, 0);
        Recorder recorder;
        RunningRelay relay(recorder);
        auto credentials = std::make_shared<TestCredentials>(std::vector<Reply>{{Answer::Token, GoodToken}});
        relay.Engine.SetCredentials(credentials);
        Route(relay.Engine, server.Port, c.Security);

        QString transcript;
        EXPECT_TRUE(Send(relay.Port, c.ClientAuth, transcript)) << transcript.toStdString();
        // The relay keeps STARTTLS out of what the client sees, so swaks never tries it.
        EXPECT_FALSE(transcript.contains("STARTTLS")) << transcript.toStdString();
        const QByteArray received = server.Received();
        EXPECT_TRUE(received.contains("X-Test-Tls: 1 auth: 1")) << received.toStdString();
        EXPECT_TRUE(received.contains("Hello with a token.")) << received.toStdString();
        const QByteArray auths = server.Auths();
        // Auths holds each decoded AUTH on a line of its own; the first must start with the
        // expected mechanism, and the log must carry "auth=Bearer " and the token.
        EXPECT_TRUE(auths.startsWith(c.Used)) << auths.toStdString();
        EXPECT_TRUE(auths.contains(QByteArray("auth=Bearer ") + GoodToken)) << auths.toStdString();
        EXPECT_FALSE(auths.contains(ClientPassword)) << auths.toStdString();
        // Exactly one ask, for the route's profile name.
        EXPECT_EQ(credentials->Asks(), std::vector<std::string>{"Office"});
        // The log checks below first wait for at least four lines, since the lines are written as
        // the delivery goes on.
        ASSERT_TRUE(recorder.WaitForLines(4));
        EXPECT_TRUE(
            Logged(recorder, "Signed in to localhost:" + std::to_string(server.Port) + " for Office with " + c.Used));
        EXPECT_TRUE(
            Logged(recorder, "Mail delivered (Office, localhost:" + std::to_string(server.Port) + "): 250 OK queued"));
        ExpectNoSecretLogged(recorder);
    }
}

// A client's commands sent together (pipelined) after its AUTH go on to the server unchanged, and the
// delivery's outcome is read as on any relayed connection.
TEST_F(OAuthRelay, PipelinedCommandsAfterTheClientsAuthGoOnUnchanged) {
    OAuthServer server(Path(), "starttls", "XOAUTH2");
    ASSERT_NE(server.Port, 0);
    Recorder recorder;
    RunningRelay relay(recorder);
    relay.Engine.SetCredentials(std::make_shared<TestCredentials>(std::vector<Reply>{{Answer::Token, GoodToken}}));
    Route(relay.Engine, server.Port, PWUpstreamSecurity::StartTls);

    Fd client = Connect("127.0.0.1", relay.Port);
    // Only the first four bytes are compared, since the rest of the greeting comes from the
    // server.
    EXPECT_EQ(ReadThrough(client.Get(), "\r\n").substr(0, 4), "220 ");
    ASSERT_TRUE(SendAll(client.Get(), "EHLO client\r\n"));
    // The EHLO reply as rewritten: the server's SIZE and 8BITMIME pass through, and its AUTH gives
    // way to PLAIN LOGIN.
    EXPECT_EQ(ReadThrough(client.Get(), "250 HELP\r\n"),
              "250-mail.test\r\n250-SIZE 33554432\r\n250-8BITMIME\r\n250-AUTH PLAIN LOGIN\r\n250 HELP\r\n");
    // The relay answers the client's AUTH PLAIN itself; the server's AUTH log is checked below for
    // the password.
    ASSERT_TRUE(SendAll(client.Get(), "AUTH PLAIN AGFubmEAY2xpZW50LXBhc3N3b3JkLW5ldmVyLXNlbnQ=\r\n"));
    EXPECT_EQ(ReadThrough(client.Get(), "\r\n"), PWClientAuthFront::Authenticated);
    // Three commands go in one send; the 250, 250 and 354 replies must come back in that order.
    ASSERT_TRUE(SendAll(client.Get(), "MAIL FROM:<anna@example.org>\r\nRCPT TO:<bo@example.net>\r\nDATA\r\n"));
    EXPECT_EQ(ReadThrough(client.Get(), "354 End data with <CR><LF>.<CR><LF>\r\n"),
              "250 OK\r\n250 OK\r\n354 End data with <CR><LF>.<CR><LF>\r\n");
    // The message, its closing dot and QUIT go in one send; the client must get the queued reply,
    // the 221 and then the close.
    ASSERT_TRUE(SendAll(client.Get(), "Subject: pipelined\r\n\r\nSent in one go.\r\n.\r\nQUIT\r\n"));
    bool eof = false;
    EXPECT_EQ(ReadAll(client.Get(), eof, 20s), "250 OK queued\r\n221 Bye\r\n");
    EXPECT_TRUE(server.Received().contains("Sent in one go.")) << server.Received().toStdString();
    EXPECT_FALSE(server.Auths().contains(ClientPassword)) << server.Auths().toStdString();
    ASSERT_TRUE(recorder.WaitForLines(4));
    EXPECT_TRUE(
        Logged(recorder, "Mail delivered (Office, localhost:" + std::to_string(server.Port) + "): 250 OK queued"));
}

// A token answered late, from another thread, is waited for; one refused is renewed once.
TEST_F(OAuthRelay, ALateTokenAndARenewedTokenStillDeliver) {
    // "late" answers after 300 ms from another thread; "refused, then renewed" gives a stale token
    // first and the good one on the second ask.
    const struct {
        const char *Name;
        std::vector<Reply> Replies;
        std::size_t Refusals;
    } cases[] = {
        {"late", {{Answer::Token, GoodToken, std::chrono::milliseconds(300)}}, 0},
        {"refused, then renewed", {{Answer::Token, "stale-token"}, {Answer::Token, GoodToken}}, 1},
    };
    // One server serves both cases, so before marks where its mailbox ended, and only what follows
    // is checked.
    OAuthServer server(Path(), "starttls", "XOAUTH2");
    ASSERT_NE(server.Port, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Recorder recorder;
        RunningRelay relay(recorder);
        auto credentials = std::make_shared<TestCredentials>(c.Replies);
        relay.Engine.SetCredentials(credentials);
        Route(relay.Engine, server.Port, PWUpstreamSecurity::StartTls);
        const qsizetype before = server.Received().size();

        QString transcript;
        EXPECT_TRUE(Send(relay.Port, "PLAIN", transcript)) << transcript.toStdString();
        EXPECT_TRUE(server.Received().mid(before).contains("Hello with a token.")) << transcript.toStdString();
        EXPECT_EQ(credentials->Refusals().size(), c.Refusals);
        // Each refusal causes one more ask: the renewed case makes 1 refusal and 2 asks, the late
        // case 0 and 1.
        EXPECT_EQ(credentials->Asks().size(), c.Refusals + 1);
        ExpectNoSecretLogged(recorder);
    }
    // The server's AUTH log must show the XOAUTH2 exchange that followed an error challenge, which
    // comes from the stale token.
    EXPECT_TRUE(server.Auths().contains("XOAUTH2 after the error challenge: \n")) << server.Auths().toStdString();
}

// Whatever keeps the relay from signing in, the client's first reply says so and the server gets no
// mail; only a server that offers no OAuth at all is a 421 (its setting is wrong, not the sign-in).
TEST_F(OAuthRelay, ClientsAreToldWhySignInFailedAndNothingIsSent) {
    // Each case makes the sign-in fail a different way; ClientReply is the whole answer the client
    // gets, and LogLine is the reason that follows the route in the log.
    const struct {
        const char *Name;
        const char *Mechanisms;
        std::vector<Reply> Replies;
        std::string ClientReply;
        std::string LogLine; // the reason, after the route
    } cases[] = {
        {"sign-in needed",
         "XOAUTH2",
         {{Answer::SignInNeeded, ""}},
         "454 4.7.0 sign-in needed for Office",
         "sign-in needed for Office"},
        {"provider unreachable",
         "XOAUTH2",
         {{Answer::Unreachable, "", std::chrono::milliseconds(100)}},
         "454 4.7.0 sign-in for Office could not be renewed now, try again later",
         "sign-in for Office could not be renewed now, try again later"},
        {"refused twice",
         "OAUTHBEARER",
         {{Answer::Token, "stale-token"}},
         "454 4.7.0 sign-in needed for Office",
         "the server refused the token, and a new one too: sign-in needed for Office: 535 5.7.8 Authentication "
         "credentials invalid"},
        {"no OAuth offered",
         "none",
         {{Answer::Token, GoodToken}},
         "421 4.7.0 No sign-in to the mail server (Office, localhost:%p): the server offers no OAuth sign-in "
         "(XOAUTH2 or OAUTHBEARER): check the profile's server",
         "the server offers no OAuth sign-in (XOAUTH2 or OAUTHBEARER): check the profile's server"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        OAuthServer server(Path(), "tls", c.Mechanisms);
        ASSERT_NE(server.Port, 0);
        const std::string port = std::to_string(server.Port);
        Recorder recorder;
        RunningRelay relay(recorder);
        relay.Engine.SetCredentials(std::make_shared<TestCredentials>(c.Replies));
        Route(relay.Engine, server.Port, PWUpstreamSecurity::Tls);

        Fd client = Connect("127.0.0.1", relay.Port);
        ASSERT_TRUE(SendAll(client.Get(), "EHLO client\r\n"));
        bool eof = false;
        std::string expected = c.ClientReply;
        // "%p" stands for the server's port, which is known only once the server runs, and is
        // replaced here.
        if (const std::size_t at = expected.find("%p"); at != std::string::npos)
            expected.replace(at, 2, port);
        // The client gets that one reply and then the end of the connection, with no greeting from
        // the server.
        EXPECT_EQ(ReadAll(client.Get(), eof, 30s), expected + "\r\n");
        EXPECT_TRUE(eof);
        ASSERT_TRUE(recorder.WaitForLines(3));
        // The second log line carries the route and the reason; the first and third lines are not
        // checked here.
        EXPECT_EQ(recorder.Lines()[1], "No sign-in to the mail server (Office, localhost:" + port + "): " + c.LogLine);
        EXPECT_TRUE(server.Received().isEmpty());
        ExpectNoSecretLogged(recorder);
    }
}

// Sign-in problems are not solved by another profile's server: no fallback is tried for them. A route
// that cannot be reached still falls back, and its sign-in problem arriving later no longer counts.
TEST_F(OAuthRelay, OnlyUnreachableRoutesFallBack) {
    // Home, the second route, leads to this server; its greeting reaching the client shows that
    // the fallback was used.
    TestServer fallback(ExchangeBehaviour("220 fallback.test\r\n"));
    uint16_t closedPort = 0;
    // closed is held for the whole test; in the second case the Office route points at its port.
    Fd closed = ClosedPort(closedPort);
    OAuthServer server(Path(), "tls", "XOAUTH2");
    ASSERT_NE(server.Port, 0);
    const struct {
        const char *Name;
        uint16_t OAuthPort;
        std::chrono::milliseconds Delay;
        std::string ClientGets;
        int FallbackAccepts;
    } cases[] = {
        {"sign-in needed", server.Port, std::chrono::milliseconds(0), "454 4.7.0 sign-in needed for Office\r\n", 0},
        {"unreachable, sign-in needed later", closedPort, std::chrono::milliseconds(300), "220 fallback.test\r\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const int acceptedBefore = fallback.Accepted();
        Recorder recorder;
        RunningRelay relay(recorder);
        relay.Engine.SetCredentials(
            std::make_shared<TestCredentials>(std::vector<Reply>{{Answer::SignInNeeded, "", c.Delay}}));
        // Office is listed first and Home second; Home uses plain Relay security.
        relay.Engine.SetRoutes({{"Office", "localhost", c.OAuthPort, PWUpstreamSecurity::Tls, true},
                                {"Home", "127.0.0.1", fallback.Port(), PWUpstreamSecurity::Relay, false}});
        Fd client = Connect("127.0.0.1", relay.Port);
        // With sign-in needed the client gets the 454 at once; with Office unreachable it gets the
        // fallback's greeting instead.
        EXPECT_EQ(ReadThrough(client.Get(), "\r\n"), c.ClientGets);
        // The 300 ms late answer arrives within this 500 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the late answer comes meanwhile
        // After the half-close nothing more may arrive, and the connection must end within 20 s.
        ShutdownWrite(client.Get());
        bool eof = false;
        EXPECT_EQ(ReadAll(client.Get(), eof, 20s), "");
        EXPECT_TRUE(eof);
        // The fallback is accepted once only when Office cannot be reached, and then the later
        // sign-in answer leaves no "sign-in needed" log line.
        EXPECT_EQ(fallback.Accepted() - acceptedBefore, c.FallbackAccepts);
        EXPECT_EQ(Logged(recorder, "sign-in needed"), c.FallbackAccepts == 0);
    }
}

// Never a token over plain SMTP: the server is not even connected to.
TEST_F(OAuthRelay, APlainRouteIsRefusedBeforeAnyConnect) {
    TestServer plain(ExchangeBehaviour("220 plain.test\r\n"));
    Recorder recorder;
    RunningRelay relay(recorder);
    auto credentials = std::make_shared<TestCredentials>(std::vector<Reply>{{Answer::Token, GoodToken}});
    relay.Engine.SetCredentials(credentials);
    // The Office route uses plain Relay security here.
    Route(relay.Engine, plain.Port(), PWUpstreamSecurity::Relay);

    Fd client = Connect("127.0.0.1", relay.Port);
    // The refusal reaches the client with no server taking part.
    bool eof = false;
    EXPECT_EQ(ReadAll(client.Get(), eof, 20s),
              "454 4.7.0 Office signs in with OAuth only over STARTTLS or TLS: choose one of them for the profile\r\n");
    ASSERT_TRUE(recorder.WaitForLines(3));
    EXPECT_EQ(recorder.Lines()[1], "No sign-in to the mail server (Office, localhost:" + std::to_string(plain.Port()) +
                                       "): Office signs in with OAuth only over STARTTLS or TLS: choose one of them "
                                       "for the profile");
    // The server accepted nothing and the credentials were never asked, so no token was fetched
    // for a plain route.
    EXPECT_EQ(plain.Accepted(), 0);
    EXPECT_TRUE(credentials->Asks().empty());
}
