// Sign-in and refresh against a real authorization server (oidc-provider on loopback), the test
// playing the user's browser.
#include "PWOAuthClient.h"
#include "PWOAuthLoopback.h"

#include "QtApp.h"
#include "TestAuthorizationServer.h"
#include "TestHttpServer.h"

#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace {
// Asking for offline_access lets an OpenID provider issue refresh tokens, which the sign-in and
// refresh tests require.
const QString Scope = QStringLiteral("openid offline_access");

// Builds a client from the server's discovered metadata. Discover reports through a callback, so
// events are processed until it has answered. A failure, or no answer at all, gives nullptr, which
// the callers assert against.
std::unique_ptr<PWOAuthClient> ClientFor(const QUrl &issuer) {
    OAuthEndpoints endpoints;
    std::optional<PWOAuthDiscovery::Failure> failure;
    QNetworkAccessManager manager;
    PWOAuthDiscovery::Discover(manager, issuer, nullptr,
                               [&](PWOAuthDiscovery::Failure got, const OAuthEndpoints &read) {
                                   failure = got;
                                   endpoints = read;
                               });
    if (!ProcessUntil([&] { return failure.has_value(); }) || *failure != PWOAuthDiscovery::Failure::None)
        return nullptr;
    return std::make_unique<PWOAuthClient>(PWOAuthClient::Settings{endpoints, TestClientId, QString(), Scope});
}

// Makes an asynchronous token call blocking. ask gets a callback that stores the result, and
// events are processed for up to ms milliseconds. On a timeout, the expectation fails and a
// default OAuthResult comes back, so the caller's own checks fail rather than read an empty
// optional.
OAuthResult Wait(const std::function<void(PWOAuthClient::TokensDone)> &ask, int ms = GenerousMs) {
    std::optional<OAuthResult> result;
    ask([&](const OAuthResult &got) { result = got; });
    EXPECT_TRUE(ProcessUntilWithin(ms, [&] { return result.has_value(); }));
    return result.value_or(OAuthResult());
}

// A browser sign-in from the first address to the tokens.
OAuthResult SignInThroughTheBrowser(PWOAuthClient &client) {
    // The listener serves the first page on success and the second on failure. The first page's
    // text is what Open is expected to return.
    PWOAuthLoopback redirect(QStringLiteral("Signed in; you may close this window."),
                             QStringLiteral("Sign-in failed."));
    // The same state goes to Listen and into the authorization URL, so the redirect carries the
    // value the listener expects.
    const QString state = PWOAuthClient::NewState();
    EXPECT_TRUE(redirect.Listen(state));
    std::optional<QString> code;
    QObject::connect(&redirect, &PWOAuthLoopback::CodeReceived, [&](const QString &got) { code = got; });
    // One PKCE pair is used for both the authorization URL and the code exchange.
    // ACodeNeedsItsOwnProofKey shows that a different pair is refused.
    const OAuthPkce pkce = OAuthPkce::Create();
    const QUrl address = client.AuthorizationUrl(redirect.RedirectUri(), state, pkce, TestAccount);

    // TestBrowser plays the user signing in as TestAccount. The code must have arrived by the time
    // Open returns, because it is checked right after.
    TestBrowser browser;
    EXPECT_EQ(browser.Open(address).trimmed(), QStringLiteral("Signed in; you may close this window."));
    EXPECT_TRUE(code.has_value());
    if (!code)
        return OAuthResult();
    return Wait([&](PWOAuthClient::TokensDone done) {
        client.ExchangeCode(*code, pkce, redirect.RedirectUri(), std::move(done));
    });
}
} // namespace

// Takes one grant through a browser sign-in, a refresh, and then reuse of the refresh token the
// refresh has spent.
TEST(PWOAuthClient, SignsInThroughTheBrowserAndRefreshesUntilTheGrantEnds) {
    EnsureQtApp();
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    const auto client = ClientFor(server.Issuer);
    ASSERT_TRUE(client);

    const OAuthResult signedIn = SignInThroughTheBrowser(*client);
    ASSERT_EQ(signedIn.Result, OAuthResult::Outcome::Done) << signedIn.ErrorCode.toStdString();
    EXPECT_FALSE(signedIn.Tokens.AccessToken.isEmpty());
    ASSERT_FALSE(signedIn.Tokens.RefreshToken.isEmpty());
    EXPECT_GT(signedIn.Tokens.ExpiresAt, QDateTime::currentDateTimeUtc());

    const OAuthResult refreshed =
        Wait([&](PWOAuthClient::TokensDone done) { client->Refresh(signedIn.Tokens.RefreshToken, std::move(done)); });
    ASSERT_EQ(refreshed.Result, OAuthResult::Outcome::Done) << refreshed.ErrorCode.toStdString();
    // A refresh must bring a fresh access token rather than return the old one.
    EXPECT_NE(refreshed.Tokens.AccessToken, signedIn.Tokens.AccessToken);
    EXPECT_FALSE(refreshed.Tokens.RefreshToken.isEmpty());

    // The server rotates refresh tokens: the first one is spent, and its reuse ends the grant.
    const OAuthResult reused =
        Wait([&](PWOAuthClient::TokensDone done) { client->Refresh(signedIn.Tokens.RefreshToken, std::move(done)); });
    // The server's error code comes through verbatim in ErrorCode, next to the mapped outcome.
    EXPECT_EQ(reused.Result, OAuthResult::Outcome::InvalidGrant);
    EXPECT_EQ(reused.ErrorCode, QStringLiteral("invalid_grant"));
}

// A code from a sign-in begun with one PKCE pair is exchanged with a newly made pair. The server
// must refuse this as an invalid grant, and no access token is given.
TEST(PWOAuthClient, ACodeNeedsItsOwnProofKey) {
    EnsureQtApp();
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    const auto client = ClientFor(server.Issuer);
    ASSERT_TRUE(client);

    PWOAuthLoopback redirect(QStringLiteral("done"), QStringLiteral("failed"));
    const QString state = PWOAuthClient::NewState();
    ASSERT_TRUE(redirect.Listen(state));
    std::optional<QString> code;
    QObject::connect(&redirect, &PWOAuthLoopback::CodeReceived, [&](const QString &got) { code = got; });
    // Here the URL carries no account, and the PKCE pair used for it is thrown away at once.
    TestBrowser().Open(client->AuthorizationUrl(redirect.RedirectUri(), state, OAuthPkce::Create()));
    ASSERT_TRUE(code.has_value());

    const OAuthResult stolen = Wait([&](PWOAuthClient::TokensDone done) {
        client->ExchangeCode(*code, OAuthPkce::Create(), redirect.RedirectUri(), std::move(done));
    });
    EXPECT_EQ(stolen.Result, OAuthResult::Outcome::InvalidGrant);
    EXPECT_TRUE(stolen.Tokens.AccessToken.isEmpty());
}

TEST(PWOAuthClient, SignsInWithADeviceCode) {
    EnsureQtApp();
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    const auto client = ClientFor(server.Issuer);
    ASSERT_TRUE(client);

    std::optional<OAuthResult> started;
    OAuthDeviceSignIn signIn;
    client->StartDeviceSignIn([&](const OAuthResult &result, const OAuthDeviceSignIn &got) {
        started = result;
        signIn = got;
    });
    ASSERT_TRUE(ProcessUntil([&] { return started.has_value(); }));
    ASSERT_EQ(started->Result, OAuthResult::Outcome::Done) << started->ErrorCode.toStdString();
    EXPECT_FALSE(signIn.UserCode.isEmpty());
    // On this server, the user types the code on the /device page.
    EXPECT_EQ(signIn.VerificationUri.path(), QStringLiteral("/device"));

    signIn.IntervalSeconds = 1; // the server does not hold the test to its 5 seconds
    std::optional<OAuthResult> finished;
    client->PollDeviceSignIn(signIn, [&](const OAuthResult &result) { finished = result; });
    // At a one-second interval, 2.5 seconds lets a few polls go out. Each is answered as still
    // pending, so nothing may have finished yet.
    ProcessFor(2500);
    EXPECT_FALSE(finished.has_value()) << "answered before the user approved";

    // The user enters the code on the page the program showed.
    QUrl page = signIn.VerificationUri;
    // The page is opened with the code as its user_code query, and it must report success.
    page.setQuery(QStringLiteral("user_code=") + signIn.UserCode);
    EXPECT_TRUE(TestBrowser().Open(page).contains(QStringLiteral("Sign-in Success")));
    // The poll that is still running must then pick up the approval within 30 seconds.
    ASSERT_TRUE(ProcessUntilWithin(30000, [&] { return finished.has_value(); }));
    EXPECT_EQ(finished->Result, OAuthResult::Outcome::Done) << finished->ErrorCode.toStdString();
    EXPECT_FALSE(finished->Tokens.AccessToken.isEmpty());
    EXPECT_FALSE(finished->Tokens.RefreshToken.isEmpty());
}

TEST(PWOAuthClient, AnUnreachableServerLeavesTheGrantAlone) {
    EnsureQtApp();
    QTcpServer probe;
    // A port is bound and released at once, so nothing listens on it when the refresh is tried.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    OAuthEndpoints endpoints;
    endpoints.Token = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(probe.serverPort()));
    probe.close();
    PWOAuthClient client({endpoints, TestClientId, QString(), Scope});

    const OAuthResult result =
        Wait([&](PWOAuthClient::TokensDone done) { client.Refresh(QStringLiteral("kept"), std::move(done)); });
    // Plain http to loopback is tried and found Unreachable. The plain http address of another
    // host below is Refused instead.
    EXPECT_EQ(result.Result, OAuthResult::Outcome::Unreachable);

    // Tokens never go in the clear to another machine.
    PWOAuthClient plain(
        {{{}, {}, QUrl(QStringLiteral("http://example.com/token")), {}, false}, TestClientId, {}, Scope});
    EXPECT_EQ(
        Wait([&](PWOAuthClient::TokensDone done) { plain.Refresh(QStringLiteral("kept"), std::move(done)); }).Result,
        OAuthResult::Outcome::Refused);
}

TEST(PWOAuthClient, PollsForADeviceSignInAsTheServerSays) {
    EnsureQtApp();
    // A token answer with a refresh token and a 60-second lifetime.
    const QByteArray tokens = R"({"access_token":"a1","refresh_token":"r1","token_type":"Bearer","expires_in":60})";
    // The 400 JSON error body that tells the poller what has happened to the sign-in.
    const auto refusal = [](const char *code) {
        return TestHttpResponse::Text(400, QByteArray(R"({"error":")") + code + R"("})");
    };
    const struct {
        const char *Case;
        std::vector<TestHttpResponse> Answers;
        OAuthResult::Outcome Expected;
    } cases[] = {
        {"approved",
         {refusal("authorization_pending"), TestHttpResponse::Text(200, tokens)},
         OAuthResult::Outcome::Done},
        {"declined", {refusal("authorization_pending"), refusal("access_denied")}, OAuthResult::Outcome::Denied},
        {"expired", {refusal("expired_token")}, OAuthResult::Outcome::Expired},
        {"server trouble is waited out",
         {TestHttpResponse::Text(503, "busy"), TestHttpResponse::Text(200, tokens)},
         OAuthResult::Outcome::Done},
        {"slowed down", {refusal("slow_down"), TestHttpResponse::Text(200, tokens)}, OAuthResult::Outcome::Done},
    };
    for (const auto &c : cases) {
        std::vector<QDateTime> polls;
        std::mutex lock;
        // polls is shared with the final checks under the lock. Poll n gets answer n, and later
        // polls repeat the last answer. With two answers, poll 3 gets Answers[min(3, 2) - 1],
        // which is Answers[1].
        TestHttpServer server([&](const TestHttpRequest &) {
            std::lock_guard guard(lock);
            polls.push_back(QDateTime::currentDateTimeUtc());
            return c.Answers[std::min(polls.size(), c.Answers.size()) - 1];
        });
        OAuthEndpoints endpoints;
        endpoints.Token = QUrl(server.Url(QStringLiteral("/token")));
        PWOAuthClient client({endpoints, TestClientId, QString(), Scope});
        // A one-second interval and a lifetime of 60 seconds, so each case ends on its answers and
        // not on the expiry.
        const OAuthDeviceSignIn signIn{QStringLiteral("d1"),
                                       QStringLiteral("ABCD-EFGH"),
                                       QUrl(server.Url(QStringLiteral("/device"))),
                                       QUrl(),
                                       1,
                                       QDateTime::currentDateTimeUtc().addSecs(60)};
        const OAuthResult result =
            Wait([&](PWOAuthClient::TokensDone done) { client.PollDeviceSignIn(signIn, std::move(done)); }, 15000);
        EXPECT_EQ(result.Result, c.Expected) << c.Case;
        std::lock_guard guard(lock);
        // Polling stops at the answer that decides the outcome, so the poll count equals the
        // number of answers. A 503 leads to another poll rather than an error.
        EXPECT_EQ(polls.size(), c.Answers.size()) << c.Case;
        // slow_down adds five seconds to the interval for good (RFC 8628 section 3.5).
        if (c.Answers.front().Body.contains("slow_down") && polls.size() == 2) {
            // The interval becomes 1 + 5 = 6 seconds, so the second poll comes at least 6000 ms
            // after the first; checking 5900 leaves room for timer slack.
            EXPECT_GE(polls[0].msecsTo(polls[1]), 5900) << c.Case;
        }
    }

    // The code runs out while the user has not answered.
    TestHttpServer pending([&](const TestHttpRequest &) { return refusal("authorization_pending"); });
    OAuthEndpoints endpoints;
    endpoints.Token = QUrl(pending.Url(QStringLiteral("/token")));
    PWOAuthClient client({endpoints, TestClientId, QString(), Scope});
    // The code lives two seconds and the server always answers pending, so the client must stop on
    // its own and report Expired within the 10-second wait.
    const OAuthDeviceSignIn shortLived{QStringLiteral("d1"),
                                       QStringLiteral("ABCD-EFGH"),
                                       QUrl(pending.Url({})),
                                       QUrl(),
                                       1,
                                       QDateTime::currentDateTimeUtc().addSecs(2)};
    EXPECT_EQ(Wait([&](PWOAuthClient::TokensDone done) { client.PollDeviceSignIn(shortLived, std::move(done)); }, 10000)
                  .Result,
              OAuthResult::Outcome::Expired);
}

// The client lives on a worker thread and is called there through invokeMethod. Its callback must
// run on that worker and not on the test thread.
TEST(PWOAuthClient, WorksOnAWorkerThread) {
    EnsureQtApp();
    TestHttpServer server([](const TestHttpRequest &) {
        return TestHttpResponse::Text(200, R"({"access_token":"a2","token_type":"bearer","expires_in":60})");
    });
    OAuthEndpoints endpoints;
    endpoints.Token = QUrl(server.Url(QStringLiteral("/token")));
    QThread worker;
    worker.start();
    // Created on the heap so it can be moved to the worker and deleted there with deleteLater.
    auto *client = new PWOAuthClient({endpoints, TestClientId, QString(), Scope});
    client->moveToThread(&worker);
    std::atomic<bool> answered = false;
    OAuthResult result;
    QThread *answeredOn = nullptr;
    QMetaObject::invokeMethod(client, [&, client] {
        client->Refresh(QStringLiteral("r1"), [&](const OAuthResult &got) {
            result = got;
            answeredOn = QThread::currentThread();
            answered = true;
        });
    });
    // The main thread keeps handling events while it waits. answered is atomic because the worker
    // writes it.
    EXPECT_TRUE(ProcessUntil([&] { return answered.load(); }));
    QMetaObject::invokeMethod(client, &QObject::deleteLater);
    worker.quit();
    worker.wait();
    // answeredOn and result are read only after worker.wait(), which orders these reads after the
    // worker's writes.
    EXPECT_EQ(answeredOn, &worker);
    EXPECT_EQ(result.Result, OAuthResult::Outcome::Done);
    EXPECT_EQ(result.Tokens.AccessToken, QStringLiteral("a2"));
    EXPECT_EQ(result.Tokens.RefreshToken, QStringLiteral("r1"))
        << "a refresh without a new refresh token keeps the old";
}
