#pragma once
#include "PWKeyring.h"
#include "PWOAuthClient.h"

#include <QStringList>

#include <memory>

// A profile's tokens in the keyring, one entry per settings file and profile, never in the store. The
// entry holds the refresh token and the latest access token with its expiry, so a restart sends mail
// at once while that token lasts. A client secret, where the provider wants one, has an entry of its
// own beside it. Calls answer later, as PWKeyring's do, and only while context exists.
//
//   "<store file>#oauth/<profile>"         the tokens (JSON, see Encode)
//   "<store file>#oauth-secret/<profile>"  the client secret, as typed
class PWOAuthTokenStore {
public:
    using Read = std::function<void(PWKeyring::Answer answer, const OAuthTokens &tokens)>;
    using Written = std::function<void(PWKeyring::Answer answer)>;

    PWOAuthTokenStore(std::shared_ptr<PWKeyring> keyring, QString storeFile);

    void Keep(const QString &profile, const OAuthTokens &tokens, QObject *context, Written done);
    // An entry that cannot be read as tokens answers NotFound: the user signs in again.
    void Take(const QString &profile, QObject *context, Read done);
    void Forget(const QString &profile, QObject *context, Written done);

    // The client secret of a profile's client: Done with the secret, NotFound when there is none.
    void KeepSecret(const QString &profile, const QString &secret, QObject *context, Written done);
    void TakeSecret(const QString &profile, QObject *context, PWKeyring::Reply done);
    void ForgetSecret(const QString &profile, QObject *context, Written done);

    // A renamed profile takes its tokens and secret along: each entry of oldProfile is written under
    // newProfile, then removed from oldProfile. An entry oldProfile lacks is removed from newProfile too,
    // so the new name never keeps another account's leftovers. Done once all moved; Unavailable at the
    // first keyring that did not answer (entries moved by then stay moved, the rest stay where they were).
    void Move(const QString &oldProfile, const QString &newProfile, QObject *context, Written done);

    // The keyring key of a profile's entry, apart from the proxy password's key (the store file itself).
    QString KeyOf(const QString &profile) const;
    QString SecretKeyOf(const QString &profile) const;

    // The entry's text (JSON) and back; exposed for the tests.
    static QString Encode(const OAuthTokens &tokens);
    static bool Decode(const QString &text, OAuthTokens &tokens);

private:
    static QString EntryName(const QString &profile);

    std::shared_ptr<PWKeyring> Keyring;

    QString StoreFile;
};
