/*
 * Keeps a profile's OAuth tokens and client secret as two keyring entries, keyed by the settings
 * file and the profile's entry name. Encode and Decode turn tokens into compact JSON and back.
 * Take and TakeSecret report unreadable or empty entries as NotFound. Every call answers through a
 * callback. Move chains keyring calls through MoveEntries: each step starts from the previous
 * step's callback, and the chain stops at the first answer other than Done.
 */
#include "PWOAuthTokenStore.h"

#include "TBTranslateApp.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// One entry after the other: read the old, write (or clear) the new, remove the old.
void MoveEntries(const std::shared_ptr<PWKeyring> &keyring, QStringList fromKeys, QStringList toKeys, QObject *context,
                 PWOAuthTokenStore::Written done) {
    // An empty list ends the recursion with Done.
    if (fromKeys.isEmpty()) {
        if (done)
            done(PWKeyring::Answer::Done);
        return;
    }
    // Keys are taken in pairs, so both lists must be the same length; Move passes two and two.
    const QString from = fromKeys.takeFirst();
    const QString to = toKeys.takeFirst();
    const auto fail = [done](PWKeyring::Answer answer) {
        if (done)
            done(answer);
    };
    // The next entry, once this one is in its place.
    auto next = [keyring, fromKeys, toKeys, context, done](PWKeyring::Answer answer, const QString &) {
        if (answer != PWKeyring::Answer::Done) {
            if (done)
                done(answer);
            return;
        }
        MoveEntries(keyring, fromKeys, toKeys, context, done);
    };
    keyring->Read(from, context,
                  [keyring, from, to, context, next, fail](PWKeyring::Answer answer, const QString &text) {
                      // When the source entry is missing, the target is removed instead, and the
                      // answer to that removal continues the chain.
                      if (answer == PWKeyring::Answer::NotFound)
                          return keyring->Remove(to, context, next);
                      if (answer != PWKeyring::Answer::Done)
                          return fail(answer);
                      // The target is written before the source is removed, so a failed write
                      // leaves the old entry in place.
                      keyring->Write(to, text, context,
                                     [keyring, from, context, next, fail](PWKeyring::Answer written, const QString &) {
                                         if (written != PWKeyring::Answer::Done)
                                             return fail(written);
                                         keyring->Remove(from, context, next);
                                     });
                  });
}
} // namespace

PWOAuthTokenStore::PWOAuthTokenStore(std::shared_ptr<PWKeyring> keyring, QString storeFile)
    : Keyring(std::move(keyring)), StoreFile(std::move(storeFile)) {}

// The catch-all profile's name follows the language ("Default", "Standard", ...); its entries go by one
// fixed name, so that a language switch keeps it signed in.
QString PWOAuthTokenStore::EntryName(const QString &profile) {
    // The profile whose name equals the translation of "Default" maps to ":default"; any other
    // name is used as it stands.
    return profile == Translate(QStringLiteral("Default")) ? QStringLiteral(":default") : profile;
}

QString PWOAuthTokenStore::KeyOf(const QString &profile) const {
    // For example, store file "settings.ini" and profile "Work" give "settings.ini#oauth/Work".
    return StoreFile + QStringLiteral("#oauth/") + EntryName(profile);
}

QString PWOAuthTokenStore::SecretKeyOf(const QString &profile) const {
    return StoreFile + QStringLiteral("#oauth-secret/") + EntryName(profile);
}

QString PWOAuthTokenStore::Encode(const OAuthTokens &tokens) {
    QJsonObject entry{{QStringLiteral("refresh_token"), tokens.RefreshToken},
                      {QStringLiteral("access_token"), tokens.AccessToken},
                      {QStringLiteral("scope"), tokens.Scope}};
    // Expiry is stored only when valid, as ISO 8601 in UTC.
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
    // A missing "expires_at" yields an empty string, which parses to an invalid QDateTime, the
    // same state Encode leaves out.
    read.ExpiresAt = QDateTime::fromString(entry.value(QLatin1String("expires_at")).toString(), Qt::ISODate);
    // At least one token is needed; an entry with only a scope is refused. On false the caller's
    // tokens are left untouched.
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
        // A Done whose text does not decode becomes NotFound, with default tokens.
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

void PWOAuthTokenStore::KeepSecret(const QString &profile, const QString &secret, QObject *context, Written done) {
    Keyring->Write(SecretKeyOf(profile), secret, context,
                   [done = std::move(done)](PWKeyring::Answer answer, const QString &) {
                       if (done)
                           done(answer);
                   });
}

void PWOAuthTokenStore::TakeSecret(const QString &profile, QObject *context, PWKeyring::Reply done) {
    Keyring->Read(SecretKeyOf(profile), context,
                  [done = std::move(done)](PWKeyring::Answer answer, const QString &text) {
                      // An empty stored secret counts as none, and the text is passed on only with
                      // Done.
                      if (answer == PWKeyring::Answer::Done && text.isEmpty())
                          answer = PWKeyring::Answer::NotFound;
                      if (done)
                          done(answer, answer == PWKeyring::Answer::Done ? text : QString());
                  });
}

void PWOAuthTokenStore::ForgetSecret(const QString &profile, QObject *context, Written done) {
    Keyring->Remove(SecretKeyOf(profile), context, [done = std::move(done)](PWKeyring::Answer answer, const QString &) {
        if (done)
            done(answer);
    });
}

void PWOAuthTokenStore::Move(const QString &oldProfile, const QString &newProfile, QObject *context, Written done) {
    // With the same name, MoveEntries would write the key and then remove that same key, losing
    // the entry, so this returns first.
    if (oldProfile == newProfile) {
        if (done)
            done(PWKeyring::Answer::Done);
        return;
    }
    // The tokens move first, then the secret.
    MoveEntries(Keyring, {KeyOf(oldProfile), SecretKeyOf(oldProfile)}, {KeyOf(newProfile), SecretKeyOf(newProfile)},
                context, std::move(done));
}
