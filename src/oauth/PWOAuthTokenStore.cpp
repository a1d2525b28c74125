#include "PWOAuthTokenStore.h"

#include <QJsonDocument>
#include <QJsonObject>

PWOAuthTokenStore::PWOAuthTokenStore(std::shared_ptr<PWKeyring> keyring, QString storeFile)
    : Keyring(std::move(keyring)), StoreFile(std::move(storeFile)) {}

QString PWOAuthTokenStore::KeyOf(const QString &profile) const {
    return StoreFile + QStringLiteral("#oauth/") + profile;
}

QString PWOAuthTokenStore::Encode(const OAuthTokens &tokens) {
    QJsonObject entry{{QStringLiteral("refresh_token"), tokens.RefreshToken},
                      {QStringLiteral("access_token"), tokens.AccessToken},
                      {QStringLiteral("scope"), tokens.Scope}};
    if (tokens.ExpiresAt.isValid())
        entry.insert(QStringLiteral("expires_at"), tokens.ExpiresAt.toUTC().toString(Qt::ISODate));
    return QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
}

bool PWOAuthTokenStore::Decode(const QString &text, OAuthTokens &tokens) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return false;
    const QJsonObject entry = document.object();
    OAuthTokens read;
    read.RefreshToken = entry.value(QLatin1String("refresh_token")).toString();
    read.AccessToken = entry.value(QLatin1String("access_token")).toString();
    read.Scope = entry.value(QLatin1String("scope")).toString();
    read.ExpiresAt = QDateTime::fromString(entry.value(QLatin1String("expires_at")).toString(), Qt::ISODate);
    if (read.RefreshToken.isEmpty() && read.AccessToken.isEmpty())
        return false;
    tokens = read;
    return true;
}

void PWOAuthTokenStore::Keep(const QString &profile, const OAuthTokens &tokens, QObject *context, Written done) {
    Keyring->Write(KeyOf(profile), Encode(tokens), context,
                   [done = std::move(done)](PWKeyring::Answer answer, const QString &) {
                       if (done)
                           done(answer);
                   });
}

void PWOAuthTokenStore::Take(const QString &profile, QObject *context, Read done) {
    Keyring->Read(KeyOf(profile), context, [done = std::move(done)](PWKeyring::Answer answer, const QString &text) {
        OAuthTokens tokens;
        if (answer == PWKeyring::Answer::Done && !Decode(text, tokens))
            answer = PWKeyring::Answer::NotFound;
        if (done)
            done(answer, tokens);
    });
}

void PWOAuthTokenStore::Forget(const QString &profile, QObject *context, Written done) {
    Keyring->Remove(KeyOf(profile), context, [done = std::move(done)](PWKeyring::Answer answer, const QString &) {
        if (done)
            done(answer);
    });
}
