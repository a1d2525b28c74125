#pragma once
#include "PWKeyring.h"
#include "PWOAuthClient.h"
#include "PWOAuthDiscovery.h"
#include "PWOAuthLoopback.h"
#include "PWOAuthTokenStore.h"

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QTimer>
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
        DeviceElseBrowser, // device grant where the provider offers it (to this client), else the browser address
    };

    // A browser sign-in the user has not finished by then ends as failed: the listener does not stay open.
    static constexpr int BrowserPatienceMs = 15 * 60 * 1000;

    PWOAuthSignIn(Account account, std::shared_ptr<PWKeyring> keyring, QString storeFile, QObject *parent = nullptr);
    ~PWOAuthSignIn() override;

    // Once; a second call does nothing. The client secret, where the profile has one, comes from the
    // keyring (PWOAuthTokenStore::TakeSecret); a keyring that does not answer ends the sign-in at once.
    void Start(Way way);
    // Ends a sign-in that has not finished, with Finished(false, ...); nothing after it has.
    void Cancel();

signals:
    void OpenBrowser(const QUrl &address);
    void ShowDeviceCode(const QUrl &verificationUri, const QString &userCode, const QUrl &verificationUriComplete);
    // message: what the user reads, in the current language (the reason when not signed in).
    void Finished(bool signedIn, const QString &message);

private:
    Account Details;
    PWOAuthTokenStore Tokens;
    QNetworkAccessManager Manager{this}; // the metadata requests
    std::unique_ptr<PWOAuthClient> Client;
    std::unique_ptr<PWOAuthLoopback> Redirect;
    OAuthPkce Pkce;
    QString ClientSecret;
    QTimer BrowserTimer{this};
    Way Chosen = Way::Browser;
    bool BrowserOffered = false;
    bool Started = false;
    bool Ended = false;

    void Discovered(PWOAuthDiscovery::Failure failure, const OAuthEndpoints &endpoints);
    void StartBrowser();
    void StartDevice();
    void Answered(const OAuthResult &result);
    void Fail(const QString &reason);
    void Finish(bool signedIn, const QString &message);
};
