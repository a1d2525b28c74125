// The rules of a profile's OAuth 2.0 fields, without a window.
#include "PWOAuthFields.h"

#include "EnglishTextsAndLog.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
// A complete OAuth profile over STARTTLS that passes every check. Each case below changes one
// thing in a fresh copy of it.
PWPortForwardItem SignedInByUs() {
    PWPortForwardItem profile;
    profile.Name = QStringLiteral("Office");
    profile.Server = QStringLiteral("smtp.example.org");
    profile.Security = qint32(PWUpstreamSecurity::StartTls);
    profile.Auth = qint32(PWUpstreamAuth::OAuth);
    profile.OAuthIssuer = QStringLiteral("https://login.example.org/tenant/v2.0");
    profile.OAuthClientId = QStringLiteral("client-1");
    profile.OAuthScope = QStringLiteral("mail offline_access");
    profile.OAuthUser = QStringLiteral("user@example.org");
    return profile;
}
} // namespace

TEST(PWOAuthFields, RefusesWhatWouldSendATokenInTheClearOrCannotSignIn) {
    EnglishTextsAndLog texts;
    // Refusal returns the message text, and the expected texts are taken in English while texts is
    // alive.
    const QString plain = EnglishText("OAuthNeedsEncryption");
    const QString badIssuer = EnglishText("OAuthBadIssuer");
    struct Case {
        const char *What;
        std::function<void(PWPortForwardItem &)> Change;
        QString Refusal; // empty: accepted
    };
    // issuer(text) builds a change that replaces only the issuer, so the many issuer cases below
    // stay one line each.
    const auto issuer = [](const char *text) {
        return [text](PWPortForwardItem &p) { p.OAuthIssuer = QString::fromLatin1(text); };
    };
    const std::vector<Case> cases{
        {"complete, STARTTLS", [](PWPortForwardItem &) {}, {}},
        {"TLS", [](PWPortForwardItem &p) { p.Security = qint32(PWUpstreamSecurity::Tls); }, {}},
        {"a stored security number this version does not know reads as TLS",
         [](PWPortForwardItem &p) { p.Security = 7; },
         {}},
        {"plain SMTP", [](PWPortForwardItem &p) { p.Security = qint32(PWUpstreamSecurity::Relay); }, plain},
        {"the mail client signs in: nothing of OAuth is asked for",
         [](PWPortForwardItem &p) {
             // The whole profile is reset, so a MailClient profile is accepted even with every
             // OAuth field empty.
             p = PWPortForwardItem();
             p.Auth = qint32(PWUpstreamAuth::MailClient);
         },
         {}},
        {"test server on this machine", issuer("http://127.0.0.1:8080"), {}},
        {"localhost", issuer("http://localhost:9000/realm"), {}},
        {"IPv6 loopback", issuer("http://[::1]:9000"), {}},
        {"blanks around", issuer("  https://accounts.google.com  "), {}},
        {"http elsewhere", issuer("http://login.example.org"), badIssuer},
        {"no scheme", issuer("accounts.google.com"), badIssuer},
        {"another scheme", issuer("ftp://login.example.org"), badIssuer},
        {"query", issuer("https://login.example.org/?tenant=1"), badIssuer},
        {"fragment", issuer("https://login.example.org/#x"), badIssuer},
        {"user info", issuer("https://me@login.example.org"), badIssuer},
        {"empty issuer", issuer(""), badIssuer},
        {"blank client ID", [](PWPortForwardItem &p) { p.OAuthClientId = QStringLiteral("  "); },
         EnglishText("OAuthNoClientId")},
        {"no account", [](PWPortForwardItem &p) { p.OAuthUser.clear(); }, EnglishText("OAuthNoAccount")},
    };
    // Each case starts from a fresh SignedInByUs copy, so only its own change can cause a refusal.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        PWPortForwardItem profile = SignedInByUs();
        c.Change(profile);
        EXPECT_EQ(PWOAuthFields::Refusal(profile), c.Refusal);
    }
}

TEST(PWOAuthFields, KnowsItsPresetsBackFromTheirIssuerAndScope) {
    // The loop below assumes exactly two presets, indexed 0 and 1.
    ASSERT_EQ(PWOAuthFields::Presets().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const PWOAuthPreset &preset = PWOAuthFields::Presets()[i];
        // Each preset's own issuer must pass IssuerUsable, and PresetOf must map the preset's
        // issuer and scope back to its index.
        EXPECT_TRUE(PWOAuthFields::IssuerUsable(QLatin1String(preset.Issuer))) << preset.Issuer;
        EXPECT_EQ(PWOAuthFields::PresetOf(QLatin1String(preset.Issuer), QLatin1String(preset.Scope)), i);
    }
    // Blanks around the scope are ignored when matching, so this pair still names preset 0.
    EXPECT_EQ(PWOAuthFields::PresetOf(QStringLiteral("https://accounts.google.com"),
                                      QStringLiteral(" https://mail.google.com/ ")),
              0);
    // A scope that matches no preset gives -1, even with a preset's issuer.
    EXPECT_EQ(PWOAuthFields::PresetOf(QStringLiteral("https://accounts.google.com"), QStringLiteral("openid")), -1);
}
