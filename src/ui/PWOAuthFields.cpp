/*
 * Checks a profile's OAuth fields for the editor and matches an issuer and scope pair against the
 * preset table. Refusal is the save check: it passes profiles without OAuth, refuses the relay
 * mode, then defers to SignInRefusal, whose checks run in a fixed order so that only the first
 * failing field is reported.
 */
#include "PWOAuthFields.h"

#include "PWOAuthRequest.h"
#include "TBTranslateApp.h"

#include <QUrl>

namespace {
constexpr PWOAuthPreset PresetRows[] = {
    {"OAuthPresetGoogle", "https://accounts.google.com", "https://mail.google.com/"},
    {"OAuthPresetMicrosoft", "https://login.microsoftonline.com/common/v2.0",
     "https://outlook.office.com/SMTP.Send offline_access"},
};

QString T(const char *key) {
    return Translate(QLatin1String(key));
}
} // namespace

std::span<const PWOAuthPreset> PWOAuthFields::Presets() {
    return PresetRows;
}

// The issuer is trimmed and the scope's whitespace collapsed before comparing, so a scope typed
// with doubled or leading blanks still matches a row, but case must match exactly.
int PWOAuthFields::PresetOf(const QString &issuer, const QString &scope) {
    for (std::size_t i = 0; i < std::size(PresetRows); ++i)
        if (issuer.trimmed() == QLatin1String(PresetRows[i].Issuer) &&
            scope.simplified() == QLatin1String(PresetRows[i].Scope))
            return int(i);
    return -1;
}

bool PWOAuthFields::IssuerUsable(const QString &issuer) {
    // StrictMode makes QUrl reject malformed input instead of repairing it, so a bad issuer fails
    // here rather than becoming another address.
    const QUrl url(issuer.trimmed(), QUrl::StrictMode);
    return OAuthAddressAllowed(url) && !url.hasQuery() && !url.hasFragment();
}

QString PWOAuthFields::SignInRefusal(const PWPortForwardItem &profile) {
    if (!IssuerUsable(profile.OAuthIssuer))
        return T("OAuthBadIssuer");
    if (profile.OAuthClientId.trimmed().isEmpty())
        return T("OAuthNoClientId");
    if (profile.OAuthUser.trimmed().isEmpty())
        return T("OAuthNoAccount");
    return QString();
}

QString PWOAuthFields::Refusal(const PWPortForwardItem &profile) {
    if (!profile.UsesOAuth())
        return QString();
    if (profile.UpstreamSecurity() == PWUpstreamSecurity::Relay)
        return T("OAuthNeedsEncryption");
    return SignInRefusal(profile);
}
