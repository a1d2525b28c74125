#pragma once
#include "PWOAuthClient.h"
#include "PWRelayCredentials.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class PWKeyring;
class PWOAuthTokenStore;
class PWPortForward;

// Keeps the access tokens of the profiles that sign in with OAuth 2.0 fresh, and hands them to the relay.
//
// The tokens come from the keyring (one entry per settings file and profile, written by a sign-in) and
// are renewed ahead of their expiry, so the mail's path never waits on the provider while a fresh token
// is at hand. A renewal that fails on the network keeps the grant and is tried again later, at growing
// intervals; only the provider's invalid_grant ends it: the keyring entry is forgotten and the user is
// told once (SignInEnded) until a sign-in brings new tokens. A profile without tokens is looked up in
// the keyring again whenever the relay asks for it, so a sign-in by another process counts at once.
//
// Everything but Ask and Refused runs on the main thread, where the object lives. Ask and Refused are
// called on the relay thread: they take a lock only to copy a token out of a small table or to queue the
// request; the keyring, the provider and the disk are reached from the main thread alone.
class PWOAuthAccounts : public QObject, public PWRelayCredentials {
    Q_OBJECT
public:
    // What a profile says about its sign-in (see PWPortForwardItem).
    struct Profile {
        QString Name;
        QUrl Issuer;
        QString ClientId;
        QString Scope;
        QString User;
        friend bool operator==(const Profile &, const Profile &) = default;
    };

    // Waits between renewals that failed on the network, the last one repeated.
    static constexpr int RetrySeconds[] = {30, 60, 120, 300, 600, 900};
    // A token with less life than this left is renewed before it is handed out.
    static constexpr int UsableSeconds = 5;
    // An asking connection starts a renewal of its own only this long after the last one failed.
    static constexpr int AskRetryGapSeconds = 10;

    PWOAuthAccounts(std::shared_ptr<PWKeyring> keyring, const QString &storeFile, QObject *parent = nullptr);
    // Answers every connection still waiting (Unreachable); no callback runs afterwards.
    ~PWOAuthAccounts() override;

    // The OAuth profiles of the current settings. New ones are read from the keyring; one whose issuer,
    // client, scope or account changed starts afresh; one that went is forgotten here (not in the keyring).
    void SetProfiles(const std::vector<Profile> &profiles);
    static std::vector<Profile> ProfilesOf(const PWPortForward &list);
    // Reads the keyring again for every profile not busy with its provider: a sign-out made in the
    // settings ends the use of its tokens, a new sign-in replaces them.
    void Recheck();
    // How the provider is reached: the program's proxy, or none.
    void SetProxy(const QNetworkProxy &proxy);
    // The sign-in of profile as the status window shows it; empty when it does not sign in with OAuth.
    QString StateText(const QString &profile) const;

    void Ask(const std::string &profile, Done done) override;
    void Refused(const std::string &profile) override;

signals:
    // The provider ended profile's sign-in; emitted once until a sign-in brings new tokens.
    void SignInEnded(const QString &profile, const QString &text);
    // A profile's sign-in state changed (StateText).
    void StateChanged();

private:
    using Clock = std::chrono::steady_clock;
    struct Waiter {
        Done Answer;
        Clock::time_point Deadline;
    };
    struct Account {
        Profile Config;
        OAuthTokens Tokens;    // empty RefreshToken: none held
        QString Secret;        // the client secret, where one is kept in the keyring
        int Generation = 0;    // a reset makes answers for older generations void
        bool Reading = false;  // asking the keyring
        bool Renewing = false; // asking the provider
        int Keeping = 0;       // renewed tokens on their way into the keyring
        bool Ended = false;    // the provider ended the grant; told the user
        bool NoKeyringSaid = false;
        int Failures = 0; // renewals that failed since the last that worked
        Clock::time_point LastFailure;
        std::vector<Waiter> Waiting;
        std::unique_ptr<QTimer> RenewTimer;
        std::unique_ptr<PWOAuthClient> Client;
    };
    struct Fresh {
        std::string User;
        std::string AccessToken;
        Clock::time_point ExpiresAt;
    };
    struct Issuer {
        bool Known = false;
        bool Asking = false;
        OAuthEndpoints Endpoints;
        std::vector<QString> Profiles; // waiting for the endpoints
    };

    void AskHere(const QString &profile, Done done);
    void RefusedHere(const QString &profile);
    enum class Reading { AtStart, Asked, Recheck };
    void AddAccount(const Profile &profile, Reading why);
    void Read(const QString &profile, Reading why);
    void TokensRead(Account &account, const OAuthTokens &tokens, Reading why);
    void SignedOut(Account &account);
    void Renew(const QString &profile);
    void RenewWith(Account &account, const OAuthEndpoints &endpoints);
    void Renewed(const QString &profile, int generation, const OAuthResult &result);
    void RenewFailed(Account &account, const QString &reason);
    void EndGrant(Account &account);
    void GrantEnded(Account &account);
    void EndpointsFound(const QString &issuer, bool found, const QString &reason);
    void Schedule(Account &account);
    void Publish(const Account &account);
    void Unpublish(const QString &profile);
    void AnswerWaiting(Account &account, Answer answer);
    void ExpireWaiting();
    bool TokenUsable(const Account &account) const;
    Account *Find(const QString &profile);
    const Account *Find(const QString &profile) const;

    std::unique_ptr<PWOAuthTokenStore> TokenStore;
    QNetworkProxy Proxy{QNetworkProxy::NoProxy};
    QNetworkAccessManager Discovery{this};
    std::map<QString, Account> Accounts;
    std::map<QString, Issuer> Issuers;
    QTimer WaitTimer; // answers connections whose wait ran out
    bool Started = false;
    int Generations = 0; // each account's start or reset gets a number of its own

    // Shared with the relay thread.
    mutable std::mutex Guard;
    std::map<std::string, Fresh> FreshTokens;
    bool Stopped = false;
};
