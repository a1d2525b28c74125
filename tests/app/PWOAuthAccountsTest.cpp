// The token keeper against a real authorization server (oidc-provider on loopback): what the relay's
// question gets, from which thread, and what stays in the keyring after renewals, refusals and outages.
#include "PWOAuthAccounts.h"
#include "PWOAuthTokenStore.h"

#include "EnglishTextsAndLog.h"
#include "FakeKeyring.h"
#include "QtApp.h"
#include "TestTinyproxy.h"

#include "../oauth/TestAuthorizationServer.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {
// The same path goes to the token store below and to each PWOAuthAccounts, so the entries that
// Keep writes and Kept reads are the ones the accounts object works on.
const QString Store = QStringLiteral("/home/u/.config/portwend/portwend.reg");
// The standard offline_access scope asks the provider for a refresh token; the first test depends
// on getting one and asserts that it is not empty.
const QString Scope = QStringLiteral("openid offline_access");

// Shared between the thread that asks and the test thread: the flags are atomic because the
// callback may run on either thread, and the shared_ptr keeps the record alive however late the
// callback comes.
struct Answered {
    std::atomic<bool> Done = false;
    std::atomic<bool> Returned = false; // Ask has returned
    // Set inside the callback from Returned, so it is true only when the callback ran within Ask,
    // before Ask went back to the relay thread.
    bool Inline = false;                // answered before Ask returned
    // Stays Unreachable unless a callback overwrites it.
    PWRelayCredentials::Answer Answer = PWRelayCredentials::Answer::Unreachable;
    PWRelayCredentials::Grant Grant;
};

struct PWOAuthAccountsTest : ::testing::Test {
    EnglishTextsAndLog Texts;
    std::shared_ptr<FakeKeyring> Keyring = std::make_shared<FakeKeyring>();
    // A second view on the same fake keyring, used to seed and inspect the Mail entry without
    // going through PWOAuthAccounts.
    PWOAuthTokenStore Tokens{Keyring, Store};

    void SetUp() override { EnsureQtApp(); }

    // Runs the loop, the keyring answering at once, until done() holds.
    bool Until(const std::function<bool()> &done, int ms = 15000) {
        // Each pass first answers every pending keyring request, so code waiting on the keyring
        // moves on within the same pass; returns false if done() is still false after ms.
        return ProcessUntilWithin(ms, [&] {
            while (Keyring->Waiting() > 0)
                Keyring->AnswerNext();
            return done();
        });
    }

    // Asked as the relay does: from a thread of its own.
    std::shared_ptr<Answered> Ask(PWOAuthAccounts &accounts) {
        auto answered = std::make_shared<Answered>();
        // The thread only captures accounts by reference; this is sound because it is joined
        // before Ask returns.
        std::thread relay([&accounts, answered] {
            accounts.Ask("Mail", [answered](PWRelayCredentials::Answer answer, const PWRelayCredentials::Grant &grant) {
                answered->Inline = !answered->Returned;
                answered->Answer = answer;
                answered->Grant = grant;
                answered->Done = true;
            });
            // Set after Ask returns, so a callback that runs later sees Returned as true and
            // records Inline as false.
            answered->Returned = true;
        });
        // The test thread is blocked in join and runs no event loop, so an Ask that waited on that
        // loop would never return; the answer itself may still come later and is collected by
        // Until.
        relay.join();
        EXPECT_TRUE(Until([&] { return answered->Done.load(); }));
        return answered;
    }

    std::optional<OAuthTokens> Kept() {
        std::optional<OAuthTokens> kept;
        bool answered = false;
        // Any answer other than Done, an absent entry included, leaves the optional empty.
        Tokens.Take(QStringLiteral("Mail"), nullptr, [&](PWKeyring::Answer answer, const OAuthTokens &tokens) {
            answered = true;
            if (answer == PWKeyring::Answer::Done)
                kept = tokens;
        });
        EXPECT_TRUE(Until([&] { return answered; }));
        return kept;
    }

    void Keep(const OAuthTokens &tokens) {
        // Writes the encoded tokens straight into the fake keyring, so no keyring request is
        // pending afterwards.
        Keyring->Entries[Tokens.KeyOf(QStringLiteral("Mail"))] = PWOAuthTokenStore::Encode(tokens);
    }

    static PWOAuthAccounts::Profile MailProfile(const QUrl &issuer) {
        return {QStringLiteral("Mail"), issuer, TestClientId, Scope, TestAccount};
    }

    // Tokens from a browser sign-in at server, the access token already spent.
    OAuthTokens SignIn(const QUrl &issuer) {
        QNetworkAccessManager manager;
        OAuthEndpoints endpoints;
        bool found = false;
        PWOAuthDiscovery::Discover(manager, issuer, nullptr,
                                   [&](PWOAuthDiscovery::Failure, const OAuthEndpoints &read) {
                                       endpoints = read;
                                       found = true;
                                   });
        EXPECT_TRUE(Until([&] { return found; }));
        PWOAuthClient client({endpoints, TestClientId, QString(), Scope});
        std::optional<OAuthResult> started, finished;
        OAuthDeviceSignIn signIn;
        client.StartDeviceSignIn([&](const OAuthResult &result, const OAuthDeviceSignIn &got) {
            started = result;
            signIn = got;
        });
        EXPECT_TRUE(Until([&] { return started.has_value(); }));
        QUrl page = signIn.VerificationUri;
        page.setQuery(QStringLiteral("user_code=") + signIn.UserCode);
        TestBrowser().Open(page);
        // Polling every second picks up the browser's approval quickly, whatever interval the
        // server suggested.
        signIn.IntervalSeconds = 1;
        client.PollDeviceSignIn(signIn, [&](const OAuthResult &result) { finished = result; });
        EXPECT_TRUE(Until([&] { return finished.has_value(); }));
        // If polling never finished, empty tokens come back, and the caller's check for a refresh
        // token fails.
        OAuthTokens tokens = finished.value_or(OAuthResult()).Tokens;
        // An expiry one second in the past makes the first Ask renew the token before handing it
        // out.
        tokens.ExpiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
        return tokens;
    }
};
} // namespace

TEST_F(PWOAuthAccountsTest, RenewsWhenAskedHandsOutFreshTokensAtOnceAndStopsWhenTheProviderEndsTheGrant) {
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    const OAuthTokens signedIn = SignIn(server.Issuer);
    ASSERT_FALSE(signedIn.RefreshToken.isEmpty());
    // Seeds the keyring before the accounts object is created.
    Keep(signedIn);

    PWOAuthAccounts accounts(Keyring, Store);
    std::vector<QString> ended;
    // Records each profile whose sign-in ended; the final check expects exactly one entry.
    QObject::connect(&accounts, &PWOAuthAccounts::SignInEnded,
                     [&](const QString &profile, const QString &) { ended.push_back(profile); });
    accounts.SetProfiles({MailProfile(server.Issuer)});
    QStringList log;
    // The log is collected across passes because TakeLog hands over each line only once.
    EXPECT_TRUE(Until([&] {
        log += Texts.TakeLog();
        return log.contains(QStringLiteral("Signed in for Mail as ") + TestAccount);
    })) << log.join('\n').toStdString();

    // The spent token is renewed before it is handed out.
    const auto first = Ask(accounts);
    EXPECT_EQ(first->Answer, PWRelayCredentials::Answer::Token);
    EXPECT_EQ(first->Grant.User, TestAccount.toStdString());
    EXPECT_NE(first->Grant.AccessToken, signedIn.AccessToken.toStdString());
    // Polled rather than read once, since the keyring write may land after the answer.
    EXPECT_TRUE(Until([&] {
        const auto kept = Kept();
        return kept && kept->RefreshToken != signedIn.RefreshToken &&
               kept->AccessToken.toStdString() == first->Grant.AccessToken;
    })) << "the rotated refresh token is kept";
    EXPECT_EQ(accounts.StateText(QStringLiteral("Mail")), QStringLiteral("signed in for Mail as ") + TestAccount);

    // A fresh token is handed out inside the call, without a round trip.
    const auto second = Ask(accounts);
    EXPECT_TRUE(second->Inline);
    EXPECT_EQ(second->Grant.AccessToken, first->Grant.AccessToken);

    // A token the server turned down is not handed out again.
    accounts.Refused("Mail");
    const auto third = Ask(accounts);
    EXPECT_EQ(third->Answer, PWRelayCredentials::Answer::Token);
    EXPECT_NE(third->Grant.AccessToken, first->Grant.AccessToken);

    // The user withdraws the access at the provider.
    QNetworkAccessManager manager;
    // Posts the original refresh token to the server's revocation endpoint as a form, the way the
    // provider would withdraw it.
    QNetworkRequest request(QUrl(server.Issuer.toString() + QStringLiteral("/token/revocation")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *revoked = manager.post(request, "client_id=" + TestClientId.toUtf8() +
                                                       "&token=" + QUrl::toPercentEncoding(signedIn.RefreshToken));
    ASSERT_TRUE(Until([revoked] { return revoked->isFinished(); }));
    // Refused forces another renewal, which now fails because the grant is revoked.
    accounts.Refused("Mail");
    // Asked twice, so that the single entry in ended shows the second refusal does not raise
    // SignInEnded again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Ask(accounts)->Answer, PWRelayCredentials::Answer::SignInNeeded);
    }
    EXPECT_EQ(ended, std::vector<QString>{QStringLiteral("Mail")}) << "told once";
    EXPECT_FALSE(Kept().has_value()) << "the dead grant is forgotten";
    EXPECT_EQ(accounts.StateText(QStringLiteral("Mail")), QStringLiteral("needed for Mail"));
    // A profile that was never set gives an empty state text.
    EXPECT_EQ(accounts.StateText(QStringLiteral("Other")), QString());
}

TEST_F(PWOAuthAccountsTest, AProviderThatCannotBeReachedLeavesTheGrantInTheKeyring) {
    QTcpServer closed;
    // Listening on port 0 and closing again yields a local port with no listener, so connecting
    // there is refused at once.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl issuer(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    OAuthTokens tokens;
    tokens.RefreshToken = QStringLiteral("refresh-kept");
    tokens.AccessToken = QStringLiteral("spent");
    // Already expired, so the accounts must try to renew.
    tokens.ExpiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
    Keep(tokens);

    PWOAuthAccounts accounts(Keyring, Store);
    accounts.SetProfiles({MailProfile(issuer)});
    EXPECT_EQ(Ask(accounts)->Answer, PWRelayCredentials::Answer::Unreachable);
    const QStringList log = Texts.TakeLog();
    EXPECT_TRUE(
        log.filter(QRegularExpression(QStringLiteral("^Could not renew the sign-in for Mail \\(the provider did "
                                                     "not answer\\); it is kept, next try at ")))
            .size() == 1)
        << log.join('\n').toStdString();
    // Asked again at once, the connection is not kept waiting for another try.
    EXPECT_EQ(Ask(accounts)->Answer, PWRelayCredentials::Answer::Unreachable);
    // Being unreachable must not erase the grant: the refresh token is still in the keyring.
    const auto kept = Kept();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->RefreshToken, QStringLiteral("refresh-kept"));
}

TEST_F(PWOAuthAccountsTest, ReachesTheProviderThroughTheProgramsProxy) {
    if (const QString reason = TestTinyproxy::UnavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    TestTinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Running());
    // Both accounts objects below share this keyring; the proxied one still finds the grant
    // because an unreachable provider leaves it in place.
    Keep(SignIn(server.Issuer));

    // A proxy that is not there: the provider, reachable directly, is not asked around it.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 nowhere = closed.serverPort();
    closed.close();
    PWOAuthAccounts blocked(Keyring, Store);
    // A proxy on a closed port: the Unreachable answer shows the request does not fall back to a
    // direct connection.
    blocked.SetProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), nowhere));
    blocked.SetProfiles({MailProfile(server.Issuer)});
    EXPECT_EQ(Ask(blocked)->Answer, PWRelayCredentials::Answer::Unreachable);

    PWOAuthAccounts proxied(Keyring, Store);
    // The test proxy requires these credentials, so the answer Token also shows that they are
    // sent.
    proxied.SetProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), tinyproxy.ListenPort(),
                                   QLatin1String(TestTinyproxy::User), QLatin1String(TestTinyproxy::Password)));
    proxied.SetProfiles({MailProfile(server.Issuer)});
    EXPECT_EQ(Ask(proxied)->Answer, PWRelayCredentials::Answer::Token);
}

TEST_F(PWOAuthAccountsTest, AProviderThatNeverAnswersStillLetsTheConnectionGoInTime) {
    QTcpServer silent; // accepts, reads, says nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    OAuthTokens tokens;
    tokens.RefreshToken = QStringLiteral("refresh-kept");
    // Only a refresh token is kept, so answering needs a round trip to the silent server.
    Keep(tokens);
    PWOAuthAccounts accounts(Keyring, Store);
    accounts.SetProfiles({MailProfile(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())))});

    QElapsedTimer waited;
    waited.start();
    auto answered = std::make_shared<Answered>();
    // Called directly on the test thread, because only how long the answer takes matters here.
    accounts.Ask("Mail", [answered](PWRelayCredentials::Answer answer, const PWRelayCredentials::Grant &) {
        answered->Answer = answer;
        answered->Done = true;
    });
    // The loop may run five seconds beyond the limit, so an answer that comes too late still
    // arrives and fails the timing check below instead of this assertion.
    ASSERT_TRUE(Until([&] { return answered->Done.load(); }, PWRelayCredentials::RefreshWaitSeconds * 1000 + 5000));
    EXPECT_EQ(answered->Answer, PWRelayCredentials::Answer::Unreachable);
    EXPECT_LT(waited.elapsed(), PWRelayCredentials::RefreshWaitSeconds * 1000);
}
