// The controller's part of the OAuth sign-in: the status window's row follows what the keyring holds
// for the active profile, also after a sign-out made in the settings, and the relay is told the same.
#include "FakeKeyring.h"
#include "PWOAuthAccounts.h"
#include "PWOAuthTokenStore.h"
#include "PWStatusUpdate.h"
#include "TCoolTrayIcon.h"
#include "TestController.h"
#include "TestHttpServer.h"

#include <optional>

namespace {
const QString Account = QStringLiteral("user@example.test");

class PortwendOAuthStatus : public ControllerFixture {
protected:
    std::shared_ptr<FakeKeyring> Tokens = std::make_shared<FakeKeyring>();

    // The catch-all profile's entry goes by a fixed name, whatever the language calls the profile.
    QString TokenKey() const { return Home.path() + QStringLiteral("/portwend.reg#oauth/:default"); }

    // The catch-all profile signs in with OAuth; its provider is never reached in this test.
    void SeedOAuthProfile(const QString &issuer = QStringLiteral("http://127.0.0.1:9")) {
        TBRegistry registry(KEY_ALL_ACCESS, *Store);
        ASSERT_TRUE(registry.OpenKey(ProgramKeyPath + QStringLiteral("\\SMTP_Default"), true));
        registry.WriteString(QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
        registry.WriteInteger(QStringLiteral("Port"), 9);
        registry.WriteInteger(QStringLiteral("Security"), 1);
        registry.WriteString(QStringLiteral("IP"), QStringLiteral("0.0.0.0"));
        registry.WriteString(QStringLiteral("Mask"), QStringLiteral("0.0.0.0"));
        registry.WriteInteger(QStringLiteral("Auth"), 1);
        registry.WriteString(QStringLiteral("OAuthIssuer"), issuer);
        registry.WriteString(QStringLiteral("OAuthClientId"), QStringLiteral("portwend-test"));
        registry.WriteString(QStringLiteral("OAuthUser"), Account);
    }

    // Runs the loop, the keyring answering at once, until the status row reads text.
    bool RowReads(const QString &text) {
        return ProcessUntil([&] {
            while (Tokens->Waiting() > 0)
                Tokens->AnswerNext();
            return Controller->StatusUpdate()->SignInText() == text;
        });
    }

    void KeepTokens(qint64 secondsLeft) {
        OAuthTokens tokens;
        tokens.AccessToken = QStringLiteral("access");
        tokens.RefreshToken = QStringLiteral("refresh");
        tokens.ExpiresAt = QDateTime::currentDateTimeUtc().addSecs(secondsLeft);
        Tokens->Entries[TokenKey()] = PWOAuthTokenStore::Encode(tokens);
    }

    PWRelayCredentials::Answer Ask() {
        std::optional<PWRelayCredentials::Answer> answer;
        Controller->OAuthAccounts()->Ask(
            "Default", [&](PWRelayCredentials::Answer got, const PWRelayCredentials::Grant &) { answer = got; });
        EXPECT_TRUE(ProcessUntil([&] {
            while (Tokens->Waiting() > 0)
                Tokens->AnswerNext();
            return answer.has_value();
        }));
        return answer.value_or(PWRelayCredentials::Answer::Unreachable);
    }
};
} // namespace

TEST_F(PortwendOAuthStatus, TheRowFollowsTheKeyringThroughASignOut) {
    SeedOAuthProfile();
    KeepTokens(3600);
    Keyring = Tokens;
    StartAndRun(true);
    ASSERT_TRUE(Controller->OAuthAccounts());
    EXPECT_TRUE(RowReads(QStringLiteral("signed in for Default as ") + Account))
        << Controller->StatusUpdate()->SignInText().toStdString();
    EXPECT_EQ(Ask(), PWRelayCredentials::Answer::Token);

    // Signed out in the settings: the keyring entry is gone when the settings are applied.
    Tokens->Entries.clear();
    Controller->ApplySettings();
    EXPECT_TRUE(RowReads(QStringLiteral("needed for Default")))
        << Controller->StatusUpdate()->SignInText().toStdString();
    EXPECT_EQ(Ask(), PWRelayCredentials::Answer::SignInNeeded);
}

// The provider refuses the grant (invalid_grant): the user is told in a balloon, also with balloons
// switched off, and only once; the keyring entry goes.
TEST_F(PortwendOAuthStatus, AnEndedGrantIsToldInOneBalloon) {
    TestHttpServer provider([&provider](const TestHttpRequest &request) {
        TestHttpResponse response;
        if (request.Target.startsWith("/.well-known/")) {
            response.Body = "{\"issuer\":\"" + provider.Url(QString()).toUtf8() + "\",\"token_endpoint\":\"" +
                            provider.Url(QStringLiteral("/token")).toUtf8() + "\"}";
        } else {
            response.Status = 400;
            response.Body = "{\"error\":\"invalid_grant\"}";
        }
        response.Headers = {{"Content-Type", "application/json"}};
        return response;
    });
    SeedOAuthProfile(provider.Url(QString()));
    {
        TBRegistry registry(KEY_ALL_ACCESS, *Store);
        ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
        registry.WriteBool(QStringLiteral("ShowBalloonHint"), false);
    }
    KeepTokens(-60); // spent: renewed at once
    Keyring = Tokens;
    Start();
    QStringList balloons;
    QObject::connect(
        Controller->CoolTrayIcon(), &TCoolTrayIcon::BalloonHintRequested,
        [&](const QString &title, const QString &text) { balloons << title + QStringLiteral(": ") + text; });
    EXPECT_TRUE(RowReads(QStringLiteral("needed for Default")));
    EXPECT_EQ(Ask(), PWRelayCredentials::Answer::SignInNeeded);
    ProcessFor(200);
    EXPECT_EQ(balloons, QStringList{QStringLiteral("Sign-in needed: The provider ended the sign-in for Default: sign "
                                                   "in again in the profile, or with portwend --sign-in")});
    EXPECT_TRUE(Tokens->Entries.empty()) << "the dead grant is forgotten";
}
