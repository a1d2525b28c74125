// One sign-in from the issuer's metadata to tokens in the keyring, against a real authorization server
// (oidc-provider on loopback) whose pages the test works through as the user.
#include "PWOAuthSignIn.h"

#include "EnglishTextsAndLog.h"
#include "FakeKeyring.h"
#include "QtApp.h"
#include "TestAuthorizationServer.h"
#include "TestHttpServer.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

namespace {
// Keyring keys are built from this path, "#oauth/" or "#oauth-secret/", and the profile name, as
// StoredTokens and the secret case below show.
const QString StoreFile = QStringLiteral("/home/u/portwend.reg");
const QString Profile = QStringLiteral("Office mail");

PWOAuthSignIn::Account AccountAt(const QUrl &issuer, const QString &clientId = TestClientId) {
    // The scope asks for offline_access so that the server issues a refresh token, which the
    // browser cases check. With no proxy, requests go straight to the loopback server.
    return {Profile, issuer, clientId, QStringLiteral("openid offline_access"), TestAccount, QNetworkProxy::NoProxy};
}

// A desktop without a keyring.
class NoKeyring final : public PWKeyring {
public:
    // Every call answers Unavailable at once, so a sign-in that needs the keyring cannot keep
    // anything.
    void Read(const QString &, QObject *, Reply reply) override { reply(Answer::Unavailable, QString()); }
    void Write(const QString &, const QString &, QObject *, Reply reply) override {
        reply(Answer::Unavailable, QString());
    }
    void Remove(const QString &, QObject *, Reply reply) override { reply(Answer::Unavailable, QString()); }
};

// A sign-in from Start to Finished, the keyring answering at once and the user acting in the browser
// or on the device page as user says. Counts how often Finished came.
struct SignInRun {
    // Keyring and Desktop point at the same fake. A case may swap Desktop for NoKeyring while
    // Keyring stays, so StoredTokens and the pumping loop still work on the fake.
    std::shared_ptr<FakeKeyring> Keyring = std::make_shared<FakeKeyring>();
    std::shared_ptr<PWKeyring> Desktop = Keyring;
    // Result keeps the last Finished; FinishedCount shows whether a second one came.
    std::optional<std::pair<bool, QString>> Result;
    int FinishedCount = 0;
    // The last page the scripted browser reached in the browser way, that is, the page the
    // redirect listener answered with.
    QString BrowserPage;

    void Run(const PWOAuthSignIn::Account &account, PWOAuthSignIn::Way way, const TestUser &user = {},
             const std::function<void(PWOAuthSignIn &)> &meanwhile = {}) {
        // The sign-in lives only inside Run, so each case starts with a fresh one and nothing from
        // it outlives the case.
        PWOAuthSignIn signIn(account, Desktop, StoreFile);
        QObject::connect(&signIn, &PWOAuthSignIn::Finished, [this](bool signedIn, const QString &message) {
            Result = {signedIn, message};
            ++FinishedCount;
        });
        QObject::connect(&signIn, &PWOAuthSignIn::OpenBrowser,
                         [this, user](const QUrl &address) { BrowserPage = TestBrowser().Open(address, user); });
        QObject::connect(&signIn, &PWOAuthSignIn::ShowDeviceCode, [user](const QUrl &page, const QString &code) {
            // The device code reaches the browser only through this copy, the way a user types the
            // shown code on the device page.
            TestUser typing = user;
            typing.UserCode = code;
            TestBrowser().Open(page, typing);
        });
        signIn.Start(way);
        // meanwhile runs right after Start, before any event is processed, so a Cancel here comes
        // before any network reply or keyring answer.
        if (meanwhile)
            meanwhile(signIn);
        // The fake keyring answers only when told to. Each round answers every waiting request, so
        // reads and writes complete while the network replies arrive, for at most 30 seconds.
        ProcessUntilWithin(30000, [this] {
            while (Keyring->Waiting())
                Keyring->AnswerNext();
            return Result.has_value();
        });
        // A second Finished would have to arrive within these 50 ms to raise FinishedCount above
        // 1.
        ProcessFor(50); // a second Finished would come now
    }
    QString StoredTokens() const {
        // For example "/home/u/portwend.reg#oauth/Office mail"; empty when nothing was stored.
        const auto found = Keyring->Entries.find(StoreFile + QStringLiteral("#oauth/") + Profile);
        return found == Keyring->Entries.end() ? QString() : found->second;
    }
};
} // namespace

TEST(PWOAuthSignIn, SignsInThroughTheBrowserWithTheSecretFromTheKeyring) {
    EnsureQtApp();
    EnglishTextsAndLog texts;
    TestAuthorizationServer server;
    // Without node or oidc-provider there is no issuer, and the test is skipped with the reason.
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    const struct {
        const char *Case;
        QString ClientId;
        PWOAuthSignIn::Way Way;
        bool SecretKept;
        bool SignedIn;
        QString Message;
    } cases[] = {
        {"public client", TestClientId, PWOAuthSignIn::Way::Browser, false, true,
         QStringLiteral("Signed in as user@example.test.")},
        {"client with its secret", TestConfidentialClientId, PWOAuthSignIn::Way::Browser, true, true,
         QStringLiteral("Signed in as user@example.test.")},
        {"client not allowed the device grant", TestBrowserOnlyClientId, PWOAuthSignIn::Way::DeviceElseBrowser, false,
         true, QStringLiteral("Signed in as user@example.test.")},
        {"client without its secret", TestConfidentialClientId, PWOAuthSignIn::Way::Browser, false, false,
         QStringLiteral("The provider refused the sign-in (invalid_client). Check the client ID, and the client "
                        "secret where the provider wants one.")},
    };
    // A public client signs in without a secret; the confidential client only with its secret from
    // the keyring; the browser-only client, asked for a device sign-in with fallback, ends up in
    // the browser. Without its secret the confidential client is refused as invalid_client and
    // nothing is stored.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Case);
        SignInRun run;
        if (c.SecretKept)
            run.Keyring->Entries[StoreFile + QStringLiteral("#oauth-secret/") + Profile] = TestClientSecret;
        run.Run(AccountAt(server.Issuer, c.ClientId), c.Way);
        ASSERT_TRUE(run.Result.has_value());
        EXPECT_EQ(run.Result->first, c.SignedIn);
        EXPECT_EQ(run.Result->second, c.Message);
        EXPECT_EQ(run.FinishedCount, 1);
        OAuthTokens tokens;
        // Decode succeeds only when tokens were stored, so its result must equal the expected
        // outcome.
        EXPECT_EQ(PWOAuthTokenStore::Decode(run.StoredTokens(), tokens), c.SignedIn);
        if (c.SignedIn) {
            EXPECT_EQ(run.BrowserPage.trimmed(), QStringLiteral("You are signed in. You can close this page."));
            EXPECT_FALSE(tokens.RefreshToken.isEmpty());
        }
        // The log is taken per case, so its first line is this case's start and its last line is
        // the outcome, with the failure message in parentheses.
        const QStringList log = texts.TakeLog();
        EXPECT_EQ(log.first(), QStringLiteral("OAuth sign-in started: Office mail"));
        EXPECT_EQ(log.last(), c.SignedIn ? QStringLiteral("OAuth sign-in succeeded: Office mail (user@example.test)")
                                         : QStringLiteral("OAuth sign-in failed: Office mail (") + c.Message + ')');
        for (const QString &line : log) {
            EXPECT_FALSE(line.contains(TestClientSecret)) << line.toStdString();
            // When nothing was stored the tokens are empty, and an empty string is contained in
            // every line, so the token check runs only with real tokens.
            if (!tokens.AccessToken.isEmpty()) {
                EXPECT_FALSE(line.contains(tokens.AccessToken) || line.contains(tokens.RefreshToken));
            }
        }
    }
}

TEST(PWOAuthSignIn, TheUserDecliningEndsItWithThatReason) {
    EnsureQtApp();
    EnglishTextsAndLog texts;
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    TestUser declining;
    declining.Allow = false;
    for (const auto way : {PWOAuthSignIn::Way::Browser, PWOAuthSignIn::Way::Device}) {
        // Failures are labelled with the way's numeric value.
        SCOPED_TRACE(int(way));
        SignInRun run;
        run.Run(AccountAt(server.Issuer), way, declining);
        ASSERT_TRUE(run.Result.has_value());
        EXPECT_FALSE(run.Result->first);
        EXPECT_EQ(run.Result->second,
                  QStringLiteral("The sign-in was declined at the provider. Sign in again and allow access."));
        EXPECT_EQ(run.FinishedCount, 1);
        // A declined sign-in leaves the keyring empty: no tokens are written.
        EXPECT_TRUE(run.Keyring->Entries.empty());
    }
}

TEST(PWOAuthSignIn, EndsWithAClearReasonWhenItCannotBegin) {
    EnsureQtApp();
    EnglishTextsAndLog texts;
    TestAuthorizationServer withoutDevice({.DeviceFlow = false});
    if (withoutDevice.Issuer.isEmpty())
        GTEST_SKIP() << withoutDevice.SkipReason.toStdString();
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing it right after leaves an address where
    // nothing listens, which the sign-in sees as unreachable.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    probe.close();
    // Every request gets 404, so the issuer's metadata lookup finds nothing.
    TestHttpServer noMetadata([](const TestHttpRequest &) { return TestHttpResponse::Text(404, "not here"); });

    const struct {
        const char *Case;
        QUrl Issuer;
        PWOAuthSignIn::Way Way;
        bool KeyringAnswers;
        bool CancelAtOnce;
        QString Message;
    } cases[] = {
        {"unreachable", closed, PWOAuthSignIn::Way::Browser, true, false,
         QStringLiteral("The sign-in server could not be reached. Check the network, the proxy and the issuer "
                        "address, then try again.")},
        {"no metadata", QUrl(noMetadata.Url({})), PWOAuthSignIn::Way::Browser, true, false,
         QStringLiteral("The issuer has no sign-in metadata. Check the issuer address in the profile.")},
        {"plain issuer elsewhere", QUrl(QStringLiteral("http://example.com")), PWOAuthSignIn::Way::Browser, true, false,
         QStringLiteral("The issuer address cannot be used: it must be an https address (http only on this "
                        "machine). Correct it in the profile.")},
        {"no device grant", withoutDevice.Issuer, PWOAuthSignIn::Way::Device, true, false,
         QStringLiteral("This provider does not offer sign-in with a code on another device. Sign in in the "
                        "browser instead.")},
        {"no keyring", withoutDevice.Issuer, PWOAuthSignIn::Way::Browser, false, false,
         QStringLiteral("No keyring answered, so the sign-in cannot be kept. Start or unlock the desktop's "
                        "keyring, then sign in again.")},
        {"cancelled", withoutDevice.Issuer, PWOAuthSignIn::Way::Browser, true, true,
         QStringLiteral("The sign-in was cancelled.")},
    };
    // Each case ends with exactly one failed Finished: an unreachable or metadata-less issuer,
    // plain http on another host, the device way where the server offers no device grant (with no
    // fallback to the browser), a keyring that never answers, or a Cancel at once.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Case);
        SignInRun run;
        if (!c.KeyringAnswers)
            run.Desktop = std::make_shared<NoKeyring>();
        run.Run(AccountAt(c.Issuer), c.Way, {}, [&](PWOAuthSignIn &signIn) {
            if (c.CancelAtOnce)
                signIn.Cancel();
        });
        ASSERT_TRUE(run.Result.has_value());
        EXPECT_FALSE(run.Result->first);
        EXPECT_EQ(run.Result->second, c.Message);
        EXPECT_EQ(run.FinishedCount, 1);
    }
}
