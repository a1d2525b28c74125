// The server check against real servers on loopback: a port that answers and one that refuses, SMTP
// servers with STARTTLS and with TLS from the first byte (the test authority trusted through
// SSL_CERT_FILE), servers whose certificate or manners the relay would refuse, and, in a network
// namespace of the test's own, a network that swallows the connection and one without a route.
#include "PWServerCheck.h"
#include "RelayTestKit.h"
#include "SecureServerKit.h"
#include "TestNetns.h"

#include <future>

using namespace RelayTestKit;
using namespace std::chrono_literals;
using Outcome = PWServerCheckResult::Outcome;

namespace {
class ServerCheck : public SecureServerKit::Fixture {};

PWServerCheckResult CheckOnce(const PWServerTarget &target, std::chrono::milliseconds limit = 10s) {
    PWServerCheck check(target, limit);
    return check.Run();
}

// Accepts and then says nothing until the test ends.
TestServer::Behaviour Silent() {
    return [](Fd &connection) {
        bool eof = false;
        ReadAll(connection.Get(), eof, 10s);
    };
}
} // namespace

TEST_F(ServerCheck, TellsAnOpenPortFromOneThatRefuses) {
    TestServer open(Silent());
    uint16_t closedPort = 0;
    const Fd closed = ClosedPort(closedPort);
    EXPECT_EQ(CheckOnce({"127.0.0.1", open.Port(), PWUpstreamSecurity::Relay}).Result, Outcome::Reachable);
    std::promise<std::string> said;
    TestServer polite([&](Fd &connection) {
        SendAll(connection.Get(), "220 mail.test ESMTP\r\n");
        said.set_value(ReadExactly(connection.Get(), 6, 10s));
        SendAll(connection.Get(), "221 Bye\r\n");
    });
    EXPECT_EQ(CheckOnce({"127.0.0.1", polite.Port(), PWUpstreamSecurity::Relay}).Result, Outcome::Reachable);
    EXPECT_EQ(said.get_future().get(), "QUIT\r\n");
    const PWServerCheckResult refused = CheckOnce({"127.0.0.1", closedPort, PWUpstreamSecurity::Relay});
    EXPECT_EQ(refused.Result, Outcome::PortRefused);
    EXPECT_TRUE(refused.PortBlocked());
}

TEST_F(ServerCheck, JudgesSecureServersAsTheRelayWould) {
    const struct {
        const char *Name;
        const char *Mode; // null: a server without STARTTLS
        const char *Certificate;
        PWUpstreamSecurity Security;
        Outcome Expected;
        std::string Key, Detail;
    } cases[] = {
        {"STARTTLS", "starttls", "good", PWUpstreamSecurity::StartTls, Outcome::Reachable, "", ""},
        {"TLS", "tls", "good", PWUpstreamSecurity::Tls, Outcome::Reachable, "", ""},
        {"wrong host name", "starttls", "wrongname", PWUpstreamSecurity::StartTls, Outcome::SecureFailed,
         "SecureCertificateRejected", "hostname mismatch"},
        {"expired certificate", "tls", "expired", PWUpstreamSecurity::Tls, Outcome::SecureFailed,
         "SecureCertificateRejected", "certificate has expired"},
        {"no STARTTLS", nullptr, "", PWUpstreamSecurity::StartTls, Outcome::SecureFailed, "SecureNoStartTls", ""},
        {"TLS asked of a plain server", nullptr, "", PWUpstreamSecurity::Tls, Outcome::SecureFailed,
         "SecureSpeaksPlain", ""},
        {"STARTTLS asked of a TLS port", "tls", "good", PWUpstreamSecurity::StartTls, Outcome::SecureFailed,
         "SecureExpectsTls", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        auto plainReceived = std::make_shared<std::string>();
        std::unique_ptr<SecureServerKit::SmtpServer> smtp;
        std::unique_ptr<TestServer> plain;
        if (c.Mode)
            smtp = std::make_unique<SecureServerKit::SmtpServer>(Path(), c.Mode, c.Certificate);
        else
            plain = std::make_unique<TestServer>(SecureServerKit::ServerWithoutStartTls(plainReceived));
        const uint16_t port = smtp ? smtp->Port : plain->Port();
        ASSERT_NE(port, 0);

        const PWServerCheckResult result = CheckOnce({"localhost", port, c.Security});
        EXPECT_EQ(result.Result, c.Expected);
        EXPECT_EQ(std::string(result.Key), c.Key);
        if (c.Key != "SecureHandshakeFailed") { // OpenSSL's own wording there
            EXPECT_EQ(result.Detail, c.Detail);
        }
        if (smtp) {
            EXPECT_TRUE(smtp->Received().isEmpty()); // a check never sends mail
        }
        if (smtp && c.Expected == Outcome::Reachable) { // a goodbye, not a lost connection in the server's log
            EXPECT_EQ(smtp->Quits(), "QUIT tls: 1\n");
        }
    }
}

TEST_F(ServerCheck, ASilentServerRunsOutOfTimeAndCancellingEndsTheWaitAtOnce) {
    TestServer silent(Silent());
    const PWServerCheckResult late = CheckOnce({"127.0.0.1", silent.Port(), PWUpstreamSecurity::StartTls}, 300ms);
    EXPECT_EQ(late.Result, Outcome::SecureFailed);
    EXPECT_EQ(std::string(late.Key), "SecureServerSilent");

    PWServerCheck check({"127.0.0.1", silent.Port(), PWUpstreamSecurity::StartTls}, 60s);
    auto running = std::async(std::launch::async, [&] { return check.Run(); });
    std::this_thread::sleep_for(100ms);
    check.Cancel();
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "the 60 s wait went on after Cancel";
    EXPECT_EQ(running.get().Result, Outcome::Cancelled);
}

TEST(ServerCheckNetwork, ANetworkThatSwallowsThePortOrHasNoRouteLooksBlocked) {
    if (const QString reason = NetnsUnavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    // 10.9.0.2 lies on a link whose far end has no such address and forwards nothing: the connection
    // attempt goes out and nothing ever answers. 10.8.0.0/24 has an "unreachable" route.
    TestNetns network(QStringLiteral("check"));
    ASSERT_TRUE(network.Ok());
    ASSERT_TRUE(TestVeth(network, QStringLiteral("near"), network, QStringLiteral("far")));
    ASSERT_TRUE(network.Ip(QStringLiteral("addr add 10.9.0.1/24 dev near")));
    ASSERT_TRUE(network.Ip(QStringLiteral("link set near arp off up")));
    ASSERT_TRUE(network.Ip(QStringLiteral("link set far up")));
    ASSERT_TRUE(network.Ip(QStringLiteral("route add unreachable 10.8.0.0/24")));
    TestNetnsEnter inside(network);
    ASSERT_TRUE(inside.Ok());
    const struct {
        const char *Host;
        Outcome Expected;
    } cases[] = {{"10.9.0.2", Outcome::PortSilent}, {"10.8.0.1", Outcome::PortUnreachable}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Host);
        const PWServerCheckResult result = CheckOnce({c.Host, 587, PWUpstreamSecurity::StartTls}, 500ms);
        EXPECT_EQ(result.Result, c.Expected);
        EXPECT_TRUE(result.PortBlocked());
    }
}
