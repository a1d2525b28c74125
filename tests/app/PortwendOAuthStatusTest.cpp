// The controller's part of the OAuth sign-in: the status window's row follows what the keyring holds
// for the active profile, also after a sign-out made in the settings, and the relay is told the same.
#include "FakeKeyring.h"
#include "PWOAuthAccounts.h"
#include "PWOAuthTokenStore.h"
#include "PWStatusUpdate.h"
#include "TestController.h"

#include <optional>

namespace {
const QString Account = QStringLiteral("user@example.test");

class PortwendOAuthStatus : public ControllerFixture {
protected:
    std::shared_ptr<FakeKeyring> Tokens = std::make_shared<FakeKeyring>();

    QString TokenKey() const {
        return PWOAuthTokenStore(Tokens, Home.path() + QStringLiteral("/portwend.reg"))
            .KeyOf(QStringLiteral("Default"));
    }

    // The catch-all profile signs in with OAuth; its provider is never reached in this test.
    void SeedOAuthProfile() {
        TBRegistry registry(KEY_ALL_ACCESS, *Store);
        ASSERT_TRUE(registry.OpenKey(ProgramKeyPath + QStringLiteral("\\SMTP_Default"), true));
        registry.WriteString(QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
        registry.WriteInteger(QStringLiteral("Port"), 9);
        registry.WriteInteger(QStringLiteral("Security"), 1);
        registry.WriteString(QStringLiteral("IP"), QStringLiteral("0.0.0.0"));
        registry.WriteString(QStringLiteral("Mask"), QStringLiteral("0.0.0.0"));
        registry.WriteInteger(QStringLiteral("Auth"), 1);
        registry.WriteString(QStringLiteral("OAuthIssuer"), QStringLiteral("http://127.0.0.1:9"));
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
    OAuthTokens tokens;
    tokens.AccessToken = QStringLiteral("access");
    tokens.RefreshToken = QStringLiteral("refresh");
    tokens.ExpiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
    Tokens->Entries[TokenKey()] = PWOAuthTokenStore::Encode(tokens);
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
