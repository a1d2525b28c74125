#pragma once
#include "PWKeyring.h"

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

// One sign-in of one profile, from the issuer's metadata to tokens in the keyring: the user approves in
// the browser (authorization code with PKCE, answered on a loopback redirect) or on another device
// (device authorization grant). The tokens are kept under the profile's name in the keyring entry of
// this settings file (PWOAuthTokenStore). Main thread. Finished is emitted exactly once, also after Cancel.
class PWOAuthSignIn : public QObject {
    Q_OBJECT
public:
    struct Account {
        QString Profile; // the profile's name: the keyring entry's name
        QUrl Issuer;
        QString ClientId;
        QString Scope;
        QString User;          // the account's address; a login hint for the provider's page
        QNetworkProxy Proxy{}; // how the provider is reached (the program's proxy setting)
    };
    enum class Way {
        Browser,           // code with PKCE; OpenBrowser carries the address
        Device,            // device grant; ShowDeviceCode carries what the user types elsewhere
        DeviceElseBrowser, // device grant where the provider offers it, else the browser address
    };

    PWOAuthSignIn(Account account, std::shared_ptr<PWKeyring> keyring, QString storeFile, QObject *parent = nullptr);

    void Start(Way way);
    void Cancel();

signals:
    void OpenBrowser(const QUrl &address);
    void ShowDeviceCode(const QUrl &verificationUri, const QString &userCode, const QUrl &verificationUriComplete);
    // message: what the user reads, in the current language (the reason when not signed in).
    void Finished(bool signedIn, const QString &message);
};
