/*
 * Checks FetchUrl, FetchUrlOverIPv4 and FetchUrlBodyText against local TestHttpServer instances,
 * some of which act as proxies. It covers how a body becomes text, which statuses give the body
 * and which give empty text, the redirect and size limits, unreachable targets, deadlines, proxy
 * choice and proxy credentials, and a fetch started while another waits. FetchUrl takes its proxy
 * from GlobalProxySettings, so the fixture clears that global before and after every test, and
 * UseProxy sets it. Scripted answers by path, whether it gets an origin-form target directly or an
 * absolute URL as a proxy.
 */
#include "FetchUrl.h"

#include "PWProxySettings.h"
#include "QtApp.h"
#include "TestHttpServer.h"
#include "TestTinyproxy.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// One table row: the raw body bytes and the text FetchUrlBodyText must make of them.
struct BodyRow {
    QByteArray Body;
    QString Expected;
};

class FetchUrlTest : public ::testing::Test {
protected:
    // Clearing the global here keeps proxy settings from one test from steering the fetches of the
    // next.
    void SetUp() override {
        EnsureQtApp();
        GlobalProxySettings.Clear();
    }
    void TearDown() override { GlobalProxySettings.Clear(); }

    // All five fields are written on every call, so the empty defaults also wipe credentials left
    // by an earlier call, which the anonymous-proxy step relies on.
    static void UseProxy(const QString &host, int port, const QString &user = {}, const QString &password = {}) {
        GlobalProxySettings.UseProxy = true;
        GlobalProxySettings.Proxy = host;
        GlobalProxySettings.ProxyPort = port;
        GlobalProxySettings.ProxyUsername = user;
        GlobalProxySettings.ProxyPassword = password;
    }
};

// A server whose answers are chosen by path: /r/N redirects N more times before answering.
TestHttpResponse Scripted(const TestHttpRequest &request) {
    const QByteArray &target = request.Target;
    const QByteArray path = target.startsWith('/') ? target : target.mid(target.indexOf('/', target.indexOf("//") + 2));
    if (path.startsWith("/r/")) {
        // "/r/2" yields 2 and redirects to "/r/1", then to "/r/0", which answers; a tail that is
        // not a number reads as 0 and answers at once.
        const int left = path.mid(3).toInt();
        return left > 0 ? TestHttpResponse::Redirect("/r/" + QByteArray::number(left - 1))
                        : TestHttpResponse::Text(200, "81.2.3.4");
    }
    // A body of exactly FetchUrlMaxBodyBytes bytes; the next path sends one byte more.
    if (path == "/size/exact")
        return TestHttpResponse::Text(200, QByteArray(FetchUrlMaxBodyBytes, 'a'));
    if (path == "/size/over")
        return TestHttpResponse::Text(200, QByteArray(FetchUrlMaxBodyBytes + 1, 'a'));
    return TestHttpResponse::Text(200, "81.2.3.4");
}

} // namespace

// Each line break, whether LF, CR or CRLF, becomes CRLF, and a last line without one gets it;
// "\n\r" counts as two breaks. The first NUL ends the text, so "a\0b\nc" keeps only "a", and empty
// input stays empty rather than becoming a bare CRLF.
TEST(FetchUrlBodyText, LinesEndWithCrLfAndNulEndsTheText) {
    const std::vector<BodyRow> rows = {
        {"", ""},
        {"81.2.3.4", "81.2.3.4\r\n"},
        {"81.2.3.4\n", "81.2.3.4\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb", "a\r\nb\r\n"},
        {"a\r\n\r\nb", "a\r\n\r\nb\r\n"},
        {"a\n\rb", "a\r\n\r\nb\r\n"},
        {"\n", "\r\n"},
        {QByteArray("a\0b\nc", 5), "a\r\n"},
        {QByteArray("\0abc", 4), ""},
        {"gr\xc3\xbc\xc3\x9f", QString::fromUtf8("gr\xc3\xbc\xc3\x9f\r\n")},
    };
    for (const auto &row : rows) {
        // Percent-encoding makes NULs and line-break bytes readable in the failure trace.
        SCOPED_TRACE(row.Body.toPercentEncoding().toStdString());
        EXPECT_EQ(FetchUrlBodyText(row.Body), row.Expected);
    }
}

// Bodies of 200, 401 and 407 answers come back as text, with or without a challenge header, while
// 403, 404 and 500 give empty text.
TEST_F(FetchUrlTest, StatusesDecideBetweenBodyAndEmpty) {
    struct Row {
        TestHttpResponse Answer;
        QString Expected;
    };
    const std::vector<Row> rows = {
        {TestHttpResponse::Text(200, "81.2.3.4"), "81.2.3.4\r\n"},
        {TestHttpResponse::Text(200, ""), ""},
        {TestHttpResponse::Text(200, "<p>a</p>\n<p>b</p>\n"), "<p>a</p>\r\n<p>b</p>\r\n"},
        {TestHttpResponse::Text(404, "<html>\nnot here\n</html>"), ""},
        {TestHttpResponse::Text(500, "broken"), ""},
        {TestHttpResponse::Text(403, "forbidden"), ""},
        {TestHttpResponse::Text(401, "<html>\nlog in\n</html>"), "<html>\r\nlog in\r\n</html>\r\n"},
        {{401, "<b>who?</b>", {{"WWW-Authenticate", "Basic realm=\"x\""}}, false, 0}, "<b>who?</b>\r\n"},
        {TestHttpResponse::Text(407, "<html>\nproxy says no\n</html>"), "<html>\r\nproxy says no\r\n</html>\r\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Answer.Status);
        TestHttpServer server([&](const TestHttpRequest &) { return row.Answer; });
        EXPECT_EQ(FetchUrl(server.Url("/simpleip.php?v=1.0.0.0")), row.Expected);
    }
}

// The name is resolved to its IPv4 address for the connection and kept in the Host header; a name
// without an IPv4 address is not asked at all.
TEST_F(FetchUrlTest, OverIPv4ConnectsToTheNamesIPv4AddressAndKeepsTheName) {
    TestHttpServer server([](const TestHttpRequest &) { return TestHttpResponse::Text(200, "81.2.3.4"); });
    // The URL names localhost so that there is a host name to resolve.
    const QString url = QStringLiteral("http://localhost:%1/simpleip.php?v=1").arg(server.Port());
    EXPECT_EQ(FetchUrlOverIPv4(url), "81.2.3.4\r\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The Host header keeps the name and port, while the request line carries only the path and
    // query.
    EXPECT_EQ(server.Requests()[0].Header("Host"), QByteArray("localhost:") + QByteArray::number(server.Port()));
    EXPECT_EQ(server.Requests()[0].Target, QByteArray("/simpleip.php?v=1"));
    EXPECT_EQ(FetchUrlOverIPv4(QStringLiteral("http://[::1]:%1/").arg(server.Port())), QString())
        << "an IPv6 address is not this machine's IPv4 view";
}

// Through a proxy the name is the proxy's to resolve: this machine may have no name server at all.
TEST_F(FetchUrlTest, OverIPv4ThroughAProxySendsTheNameUnresolved) {
    // The proxy is an ordinary server that answers every request itself. The ".invalid" host
    // cannot resolve, so a correct answer shows the name was passed on, not looked up here.
    TestHttpServer proxy([](const TestHttpRequest &) { return TestHttpResponse::Text(200, "81.2.3.4"); });
    UseProxy(QStringLiteral("127.0.0.1"), proxy.Port());
    EXPECT_EQ(FetchUrlOverIPv4(QStringLiteral("http://echo.portwend.invalid/simpleip.php?v=1"), 10000), "81.2.3.4\r\n");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].Target, QByteArray("http://echo.portwend.invalid/simpleip.php?v=1"));
    EXPECT_EQ(FetchUrlOverIPv4(QStringLiteral("http://[::1]/"), 10000), QString());
}

TEST_F(FetchUrlTest, FollowsFiveRedirectsButNotSix) {
    TestHttpServer server(Scripted);
    // "/r/5" needs five redirects to reach its answer; "/r/6" needs a sixth and gives empty text.
    EXPECT_EQ(FetchUrl(server.Url("/r/5")), "81.2.3.4\r\n");
    EXPECT_EQ(FetchUrl(server.Url("/r/6")), "");
}

TEST_F(FetchUrlTest, BodyIsCappedAtOneMebibyte) {
    TestHttpServer server(Scripted);
    // A body at the cap has no line break, so the text is that many 'a' plus the appended CRLF;
    // one byte over gives empty text, not a cut body.
    EXPECT_EQ(FetchUrl(server.Url("/size/exact")).size(), FetchUrlMaxBodyBytes + 2);
    EXPECT_EQ(FetchUrl(server.Url("/size/over")), "");
}

TEST_F(FetchUrlTest, UnreachableTargetsGiveEmptyText) {
    quint16 closedPort = 0;
    {
        TestHttpServer gone(Scripted);
        closedPort = gone.Port();
    }
    const std::vector<QString> urls = {
        QStringLiteral("http://127.0.0.1:%1/simpleip.php").arg(closedPort),
        QStringLiteral("http://no-such-host.invalid/xml/"),
        QStringLiteral("file:///etc/hostname"),
        QStringLiteral("not a url"),
        QString(),
    };
    for (const auto &url : urls) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_EQ(FetchUrl(url, 10000), "");
    }
}

TEST_F(FetchUrlTest, StalledServerIsAbandonedAtTheDeadline) {
    // The true flag gives the stalled answer these deadline tests rely on.
    TestHttpServer server([](const TestHttpRequest &) { return TestHttpResponse{200, {}, {}, true, 0}; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(FetchUrl(server.Url("/simpleip.php"), 1000), "");
    // The lower bound shows the call waited for its deadline; the upper bound shows it did not
    // fall back to the longer default.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 15000);
}

TEST_F(FetchUrlTest, RealDefaultDeadlineIsThirtySeconds) {
    TestHttpServer server([](const TestHttpRequest &) { return TestHttpResponse{200, {}, {}, true, 0}; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(FetchUrl(server.Url("/simpleip.php")), "");
    EXPECT_GE(clock.elapsed(), 29000);
    EXPECT_LT(clock.elapsed(), 60000);
}

TEST_F(FetchUrlTest, StalledProxyIsAbandonedAtTheDeadline) {
    TestHttpServer proxy([](const TestHttpRequest &) { return TestHttpResponse{200, {}, {}, true, 0}; });
    UseProxy(QStringLiteral("127.0.0.1"), proxy.Port());
    QElapsedTimer clock;
    clock.start();
    // The proxy gets exactly one request and stalls on it, yet the call must still return near its
    // deadline.
    EXPECT_EQ(FetchUrl(QStringLiteral("http://192.0.2.1/simpleip.php"), 1000), "");
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(FetchUrlTest, ProxyOnlyWhenEnabledWithAHost) {
    TestHttpServer server(Scripted);
    TestHttpServer proxy(Scripted);
    // An empty proxy host with UseProxy true, and a host with UseProxy false, both connect
    // directly. So the server sees two requests and the proxy none.
    UseProxy(QString(), proxy.Port());
    EXPECT_EQ(FetchUrl(server.Url("/direct")), "81.2.3.4\r\n");
    UseProxy(QStringLiteral("127.0.0.1"), proxy.Port());
    GlobalProxySettings.UseProxy = false;
    EXPECT_EQ(FetchUrl(server.Url("/direct")), "81.2.3.4\r\n");
    EXPECT_TRUE(proxy.Requests().empty());
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[0].Target, "/direct");

    UseProxy(QStringLiteral("127.0.0.1"), proxy.Port());
    // Once enabled with a host, the proxy receives the full target URL and answers through
    // Scripted itself, so the server's count stays at two.
    EXPECT_EQ(FetchUrl(server.Url("/proxied?v=1")), "81.2.3.4\r\n");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].Target, server.Url("/proxied?v=1").toUtf8());
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(FetchUrlTest, ProxyPortOutsideTheRangeFails) {
    TestHttpServer server(Scripted);
    // Ports 0, -1, 65536 and 70000 lie outside 1 to 65535, and each gives empty text. The empty
    // request list afterwards shows no direct connection was tried instead.
    for (const int port : {0, -1, 65536, 70000}) {
        SCOPED_TRACE(port);
        UseProxy(QStringLiteral("127.0.0.1"), port);
        EXPECT_EQ(FetchUrl(server.Url("/x"), 5000), "");
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FetchUrlTest, CredentialsAreOfferedOnceThenThe407PageIsTheAnswer) {
    TestHttpServer proxy([](const TestHttpRequest &) {
        return TestHttpResponse{
            407, "<html>\ndenied\n</html>", {{"Proxy-Authenticate", "Basic realm=\"p\""}}, false, 0};
    });
    UseProxy(QStringLiteral("127.0.0.1"), proxy.Port(), QStringLiteral("bob"), QStringLiteral("pa:ss w\xc3\xb6rd"));
    EXPECT_EQ(FetchUrl(QStringLiteral("http://192.0.2.1/simpleip.php"), 10000), "<html>\r\ndenied\r\n</html>\r\n");
    const auto requests = proxy.Requests();
    // The first request carries no credentials. The second carries Basic with the user name and
    // password joined by a colon and base64-encoded as raw UTF-8, with the colon inside the
    // password left as it is. The second refusal is not retried, and its page becomes the answer.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].Header("Proxy-Authorization").isEmpty());
    EXPECT_EQ(requests[1].Header("Proxy-Authorization"), "Basic " + QByteArray("bob:pa:ss w\xc3\xb6rd").toBase64());

    TestHttpServer anonymous([](const TestHttpRequest &) {
        return TestHttpResponse{407, "no", {{"Proxy-Authenticate", "Basic realm=\"p\""}}, false, 0};
    });
    // With no credentials set, the first 407 is final: one request, and its body is the answer.
    UseProxy(QStringLiteral("127.0.0.1"), anonymous.Port());
    EXPECT_EQ(FetchUrl(QStringLiteral("http://192.0.2.1/simpleip.php"), 10000), "no\r\n");
    EXPECT_EQ(anonymous.Requests().size(), 1u);
}

TEST_F(FetchUrlTest, ThroughTinyproxyWithBasicAuthentication) {
    if (const QString reason = TestTinyproxy::UnavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    TestTinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Running());
    TestHttpServer server(Scripted);
    const QString url = server.Url("/simpleip.php?v=1.0.0.0");

    UseProxy(QStringLiteral("127.0.0.1"), tinyproxy.ListenPort(), TestTinyproxy::User, TestTinyproxy::Password);
    EXPECT_EQ(FetchUrl(url), "81.2.3.4\r\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    // With correct credentials the request reaches the server, and the Proxy-Authorization header
    // is not passed on to it.
    EXPECT_TRUE(server.Requests()[0].Header("Proxy-Authorization").isEmpty());

    // Rejected credentials end the request with the proxy's refusal page (tinyproxy answers a wrong
    // password with 401, missing credentials with 407); the page is the answer, nothing reaches the server.
    struct Row {
        QString User;
        QString Password;
        const char *Status;
    };
    // The rows are the right user with a wrong password, an unknown user, and no credentials at
    // all.
    for (const auto &row :
         std::vector<Row>{{TestTinyproxy::User, "wrong", "401"}, {"mallory", "x", "401"}, {"", "", "407"}}) {
        SCOPED_TRACE(row.User.toStdString());
        UseProxy(QStringLiteral("127.0.0.1"), tinyproxy.ListenPort(), row.User, row.Password);
        QElapsedTimer clock;
        clock.start();
        const QString page = FetchUrl(url);
        // The page must name the status or say Unauthorized, hold nothing of the server's answer,
        // end with CRLF, have no LF without a CR before it, and arrive well inside ten seconds.
        EXPECT_TRUE(page.contains(QLatin1String(row.Status)) || page.contains(QLatin1String("Unauthorized")))
            << page.toStdString();
        EXPECT_FALSE(page.contains(QLatin1String("81.2.3.4")));
        EXPECT_TRUE(page.endsWith(QLatin1String("\r\n")));
        EXPECT_FALSE(page.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
        EXPECT_LT(clock.elapsed(), 10000);
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The timer can fire only while the outer FetchUrl waits for the 700 ms delayed answer, since that
// wait is the only place events run here. The inner fetch completes inside that wait, and each
// call must still get its own body.
TEST_F(FetchUrlTest, CallsMadeDuringAWaitAreIndependent) {
    TestHttpServer server([](const TestHttpRequest &request) {
        if (request.Target == "/slow")
            return TestHttpResponse{200, "10.0.0.1", {}, false, 700};
        return TestHttpResponse::Text(200, "10.0.0.2");
    });
    QString inner;
    QTimer::singleShot(50, [&] { inner = FetchUrl(server.Url("/fast")); });
    EXPECT_EQ(FetchUrl(server.Url("/slow")), "10.0.0.1\r\n");
    EXPECT_EQ(inner, "10.0.0.2\r\n");
}
