#pragma once
#include "PWKeyring.h"
#include "PWOAuthClient.h"

#include <memory>

// A profile's tokens in the keyring, one entry per settings file and profile, never in the store. The
// entry holds the refresh token and the latest access token with its expiry, so a restart sends mail
// at once while that token lasts. Calls answer later, as PWKeyring's do, and only while context exists.
class PWOAuthTokenStore {
public:
    using Read = std::function<void(PWKeyring::Answer answer, const OAuthTokens &tokens)>;
    using Written = std::function<void(PWKeyring::Answer answer)>;

    PWOAuthTokenStore(std::shared_ptr<PWKeyring> keyring, QString storeFile);

    void Keep(const QString &profile, const OAuthTokens &tokens, QObject *context, Written done);
    // An entry that cannot be read as tokens answers NotFound: the user signs in again.
    void Take(const QString &profile, QObject *context, Read done);
    void Forget(const QString &profile, QObject *context, Written done);

    // The keyring key of a profile's entry, apart from the proxy password's key (the store file itself).
    QString KeyOf(const QString &profile) const;

    // The entry's text (JSON) and back; exposed for the tests.
    static QString Encode(const OAuthTokens &tokens);
    static bool Decode(const QString &text, OAuthTokens &tokens);

private:
    std::shared_ptr<PWKeyring> Keyring;
    QString StoreFile;
};
