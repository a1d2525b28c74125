#pragma once
#include "PWOAuthDiscovery.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

// What a sign-in or a refresh yields. Secrets: never log or show AccessToken or RefreshToken.
struct OAuthTokens {
    QString AccessToken;
    QString RefreshToken; // empty: the server gave none (a refresh keeps the one it was given)
    QDateTime ExpiresAt;  // UTC; invalid when the server named no lifetime
    QString Scope;
};

// A proof key (RFC 7636): the verifier stays here, the S256 challenge goes to the browser.
struct OAuthPkce {
    QString Verifier;
    QString Challenge;
    static OAuthPkce Create();
};

// The user's part of a device sign-in (RFC 8628): show VerificationUri and UserCode.
struct OAuthDeviceSignIn {
    QString DeviceCode; // secret between the program and the server
    QString UserCode;
    QUrl VerificationUri;
    QUrl VerificationUriComplete; // may be empty
    int IntervalSeconds = 5;
    QDateTime ExpiresAt;
};

struct OAuthResult {
    enum class Outcome {
        Done,
        Unreachable,  // the network failed: try again later, keep what is stored
        InvalidGrant, // the server refused the grant (refresh token revoked or expired, code reused)
        Denied,       // the user declined (device sign-in)
        Expired,      // the device code ran out before the user approved
        Refused,      // another refusal or a malformed answer; ErrorCode says which when the server did
    };
    Outcome Result = Outcome::Refused;
    QString ErrorCode; // the server's "error", printable ASCII, bounded; never a secret
    OAuthTokens Tokens;
};

// Sign-in and refresh against one authorization server for one client. Every request goes through
// its own network manager on the thread this object lives on (the owner places it on a worker thread);
// answers come through the callbacks on that thread, and never after this object is gone.
class PWOAuthClient : public QObject {
    Q_OBJECT
public:
    struct Settings {
        OAuthEndpoints Endpoints;
        QString ClientId;
        QString ClientSecret; // empty for a public client
        QString Scope;        // space-separated
    };
    using TokensDone = std::function<void(const OAuthResult &result)>;
    using DeviceStarted = std::function<void(const OAuthResult &result, const OAuthDeviceSignIn &signIn)>;

    explicit PWOAuthClient(Settings settings, QObject *parent = nullptr);

    // How the server is reached from now on (the program's proxy setting); without a call, Qt's default.
    void SetProxy(const QNetworkProxy &proxy) { Manager.setProxy(proxy); }

    // Authorization code with PKCE: the address the browser opens. loginHint may be empty.
    QUrl AuthorizationUrl(const QUrl &redirectUri, const QString &state, const OAuthPkce &pkce,
                          const QString &loginHint = QString()) const;
    void ExchangeCode(const QString &code, const OAuthPkce &pkce, const QUrl &redirectUri, TokensDone done);

    // Device authorization grant: Start, show the user the code, then Poll until an answer.
    void StartDeviceSignIn(DeviceStarted done);
    // Polls at the server's interval (longer after each slow_down) until the user approves or declines,
    // the code expires, or Cancel. A network failure waits one interval and asks again.
    void PollDeviceSignIn(const OAuthDeviceSignIn &signIn, TokensDone done);
    void CancelDeviceSignIn();

    // A new access token. Unreachable and Refused keep refreshToken valid; InvalidGrant ends it.
    void Refresh(const QString &refreshToken, TokensDone done);

    // Random, unguessable, URL-safe.
    static QString NewState();

private:
    Settings Config;
    // Children, so that moveToThread takes them along.
    QNetworkAccessManager Manager{this};
    QTimer PollTimer{this};
    int PollIntervalSeconds = 5;
    int PollRound = 0; // a new poll or a cancel makes answers of older rounds void

    void RequestTokens(QUrlQuery form, std::function<void(const OAuthResult &)> done);
    void PollOnce(const OAuthDeviceSignIn &signIn, TokensDone done);
};
