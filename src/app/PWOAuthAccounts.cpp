/*
 * Serves OAuth access tokens to relay connections and keeps them renewed. On the relay thread, Ask
 * hands out a token from the FreshTokens table under Guard when it has more than UsableSeconds
 * left. Otherwise it queues AskHere onto the main thread, where the caller joins the account's
 * Waiting list. From there, a keyring read (Read, TokensRead) or a renewal (Renew, discovery,
 * RenewWith, then Renewed, RenewFailed or EndGrant) ends in Publish and AnswerWaiting. Each
 * keyring or provider callback carries the account's Generation, so answers for an account that
 * was reset or removed are dropped. WaitTimer answers waiters whose deadline passed with
 * Unreachable.
 */
#include "PWOAuthAccounts.h"

#include "PWKeyring.h"
#include "PWLog.h"
#include "PWOAuthDiscovery.h"
#include "PWOAuthTokenStore.h"
#include "PWPortForward.h"
#include "TBTranslateApp.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <limits>

namespace {
// ExpireWaiting runs once per tick, so a waiter may be answered up to about a second after its
// deadline; the two-second slack below still keeps that ahead of RefreshWaitSeconds.
constexpr int WaitTickMs = 1000;
// Waiting connections get their answer this long before the relay stops waiting for it.
constexpr int WaitSlackSeconds = 2;
// Renewed at the later of this share of the token's life and a few minutes before its end.
constexpr double RenewAtShare = 0.8;
// Schedule takes the larger of the two. For a one-hour token, 0.8 gives 48 minutes and five
// minutes before the end gives 55, so renewal comes at 55 minutes. For a ten-minute token it comes
// at 8 minutes rather than 5.
constexpr qint64 RenewBeforeEndMs = 5 * 60 * 1000;

// The key itself is passed to Translate as Latin-1 text.
QString T(const char *key) {
    return Translate(QLatin1String(key));
}

// Negative once the time has passed.
qint64 MsUntil(const QDateTime &when) {
    return QDateTime::currentDateTimeUtc().msecsTo(when);
}

// The relay thread's clock for a wall-clock expiry.
std::chrono::steady_clock::time_point SteadyAt(const QDateTime &when) {
    // Fixed against the steady clock at the time of the call, so a later change of the system
    // clock does not move the expiry the relay thread sees.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(MsUntil(when));
}
} // namespace

// The wait timer only runs while some connection is waiting (AskHere starts it, ExpireWaiting
// stops it). Discovery starts with no proxy until SetProxy is called.
PWOAuthAccounts::PWOAuthAccounts(std::shared_ptr<PWKeyring> keyring, const QString &storeFile, QObject *parent)
    : QObject(parent), TokenStore(std::make_unique<PWOAuthTokenStore>(std::move(keyring), storeFile)) {
    WaitTimer.setInterval(WaitTickMs);
    connect(&WaitTimer, &QTimer::timeout, this, &PWOAuthAccounts::ExpireWaiting);
    Discovery.setProxy(Proxy);
}

PWOAuthAccounts::~PWOAuthAccounts() {
    {
        std::lock_guard lock(Guard);
        Stopped = true; // Ask answers by itself from now on; nothing more is queued to this object
        FreshTokens.clear();
    }
    // With Stopped already set, no new waiter can be queued. Every connection still waiting is
    // answered here, and none is left hanging on a destroyed object.
    for (auto &[name, account] : Accounts)
        AnswerWaiting(account, Answer::Unreachable);
}

// The default profile comes first, then the listed items. Fields are trimmed or simplified so that
// whitespace alone does not make SetProfiles see a changed profile and restart the account.
std::vector<PWOAuthAccounts::Profile> PWOAuthAccounts::ProfilesOf(const PWPortForward &list) {
    std::vector<Profile> profiles;
    const auto add = [&profiles](const PWPortForwardItem &item) {
        if (item.UsesOAuth())
            profiles.push_back({item.Name, QUrl(item.OAuthIssuer.trimmed()), item.OAuthClientId.trimmed(),
                                item.OAuthScope.simplified(), item.OAuthUser.trimmed()});
    };
    add(list.DefaultProfile);
    for (int i = 0; i < list.Count(); ++i)
        add(*list.Item(i));
    return profiles;
}

void PWOAuthAccounts::SetProfiles(const std::vector<Profile> &profiles) {
    // True only on the first call, so only the accounts found at program start log their sign-in
    // with OAuthSignedInAtStart.
    const bool atStart = !std::exchange(Started, true);
    // An account survives only if some profile equals its whole Config. A change of issuer,
    // client, scope or user erases it, answering its waiters SignInNeeded, and the loop below adds
    // it afresh under the same name with a new Generation.
    for (auto it = Accounts.begin(); it != Accounts.end();) {
        const auto kept = std::find_if(profiles.begin(), profiles.end(),
                                       [&it](const Profile &profile) { return profile == it->second.Config; });
        if (kept != profiles.end()) {
            ++it;
            continue;
        }
        Unpublish(it->first);
        AnswerWaiting(it->second, Answer::SignInNeeded);
        it = Accounts.erase(it);
    }
    for (const Profile &profile : profiles)
        if (!Find(profile.Name))
            AddAccount(profile, atStart ? Reading::AtStart : Reading::Asked);
    emit StateChanged();
}

void PWOAuthAccounts::SetProxy(const QNetworkProxy &proxy) {
    Proxy = proxy;
    Discovery.setProxy(proxy);
    // Clients made later take Proxy in RenewWith; the existing ones are switched here.
    for (auto &[name, account] : Accounts)
        if (account.Client)
            account.Client->SetProxy(proxy);
}

QString PWOAuthAccounts::StateText(const QString &profile) const {
    const Account *account = Find(profile);
    if (!account)
        return QString();
    // While a first keyring read is still running, the profile shows as updating rather than as
    // needing a sign-in.
    if (account->Tokens.RefreshToken.isEmpty() && account->Tokens.AccessToken.isEmpty())
        return account->Reading ? T("Updating") : T("OAuthStateNeeded").arg(profile);
    return T("OAuthStateSignedIn").arg(profile, account->Config.User);
}

PWOAuthAccounts::Account *PWOAuthAccounts::Find(const QString &profile) {
    const auto it = Accounts.find(profile);
    return it == Accounts.end() ? nullptr : &it->second;
}

const PWOAuthAccounts::Account *PWOAuthAccounts::Find(const QString &profile) const {
    const auto it = Accounts.find(profile);
    return it == Accounts.end() ? nullptr : &it->second;
}

// Relay thread.
void PWOAuthAccounts::Ask(const std::string &profile, Done done) {
    std::unique_lock lock(Guard);
    if (Stopped) {
        // The lock is released before done runs, so the callback may call back into this object
        // without deadlocking on Guard.
        lock.unlock();
        done(Answer::Unreachable, Grant());
        return;
    }
    // A token with UsableSeconds or less left is not handed out here: the request goes to the main
    // thread, which renews it.
    if (const auto it = FreshTokens.find(profile);
        it != FreshTokens.end() && it->second.ExpiresAt - Clock::now() > std::chrono::seconds(UsableSeconds)) {
        const Grant grant{it->second.User, it->second.AccessToken};
        lock.unlock();
        done(Answer::Token, grant);
        return;
    }
    // Queued while the lock is held: the destructor cannot have begun.
    QMetaObject::invokeMethod(
        this, [this, name = QString::fromStdString(profile), done = std::move(done)] { AskHere(name, done); },
        Qt::QueuedConnection);
}

// Relay thread.
void PWOAuthAccounts::Refused(const std::string &profile) {
    std::lock_guard lock(Guard);
    if (Stopped)
        return;
    // Removed at once under the lock, so another connection asking before RefusedHere runs no
    // longer gets the refused token.
    FreshTokens.erase(profile);
    QMetaObject::invokeMethod(
        this, [this, name = QString::fromStdString(profile)] { RefusedHere(name); }, Qt::QueuedConnection);
}

void PWOAuthAccounts::AskHere(const QString &profile, Done done) {
    Account *account = Find(profile);
    // An unknown profile, such as one removed from the settings after the request was queued, is
    // answered SignInNeeded.
    if (!account) {
        done(Answer::SignInNeeded, Grant());
        return;
    }
    if (TokenUsable(*account)) {
        done(Answer::Token, {account->Config.User.toStdString(), account->Tokens.AccessToken.toStdString()});
        return;
    }
    const bool held = !account->Tokens.RefreshToken.isEmpty();
    // For example, with one failure four seconds ago and no renewal running, the caller gets
    // Unreachable at once. Twelve seconds after the failure it waits and starts a renewal of its
    // own.
    const bool failedLately =
        account->Failures > 0 && Clock::now() - account->LastFailure < std::chrono::seconds(AskRetryGapSeconds);
    if (held && !account->Renewing && failedLately) {
        done(Answer::Unreachable, Grant());
        return;
    }
    account->Waiting.push_back(
        {std::move(done), Clock::now() + std::chrono::seconds(RefreshWaitSeconds - WaitSlackSeconds)});
    // Restarting an already running timer only delays its next tick.
    WaitTimer.start();
    // With no refresh token the keyring is read; with one, a renewal starts. If a read or renewal
    // is already running, the waiter just joins it and is answered when that ends.
    if (!held && !account->Reading)
        Read(profile, Reading::Asked); // a sign-in elsewhere may have brought tokens since
    else if (held && !account->Renewing)
        Renew(profile);
}

// The server turned the token down: it is not handed out again, and the next Ask renews it.
void PWOAuthAccounts::RefusedHere(const QString &profile) {
    // Setting the expiry to now also covers a token of unknown life: ExpiresAt becomes valid, and
    // TokenUsable then sees no time left.
    if (Account *account = Find(profile))
        account->Tokens.ExpiresAt = QDateTime::currentDateTimeUtc();
}

void PWOAuthAccounts::AddAccount(const Profile &profile, Reading why) {
    // The caller has checked that no account of this name exists, so this creates a fresh one with
    // default flags.
    Account &account = Accounts[profile.Name];
    account.Config = profile;
    account.Generation = ++Generations;
    account.RenewTimer = std::make_unique<QTimer>();
    account.RenewTimer->setSingleShot(true);
    // The lambda captures the name, not the account. The timer is owned by the account and is
    // destroyed with it when SetProfiles erases it.
    connect(account.RenewTimer.get(), &QTimer::timeout, this, [this, name = profile.Name] { Renew(name); });
    Read(profile.Name, why);
}

void PWOAuthAccounts::Recheck() {
    for (auto &[name, account] : Accounts)
        if (!account.Reading && !account.Renewing && account.Keeping == 0)
            Read(name, Reading::Recheck);
}

void PWOAuthAccounts::Read(const QString &profile, Reading why) {
    // Precondition: the profile exists. Every caller passes a name just found in Accounts.
    Account *account = Find(profile);
    account->Reading = true;
    const int generation = account->Generation;
    TokenStore->TakeSecret(profile, this, [this, profile, generation](PWKeyring::Answer answer, const QString &secret) {
        Account *found = Find(profile);
        if (!found || found->Generation != generation || answer == PWKeyring::Answer::Unavailable)
            return;
        // A keyring without an entry yields an empty secret. A secret that changed drops the
        // client, while an unanswering keyring leaves the current one in place.
        const QString now = answer == PWKeyring::Answer::Done ? secret : QString();
        if (now != std::exchange(found->Secret, now))
            found->Client.reset(); // made again with the new secret at the next renewal
    });
    TokenStore->Take(profile, this,
                     [this, profile, generation, why](PWKeyring::Answer answer, const OAuthTokens &tokens) {
                         Account *found = Find(profile);
                         if (!found || found->Generation != generation)
                             return;
                         found->Reading = false;
                         // A renewal that began meanwhile holds newer tokens than the keyring answered.
                         if (found->Renewing || found->Keeping > 0)
                             return;
                         if (answer == PWKeyring::Answer::Unavailable) {
                             if (why == Reading::Recheck)
                                 return; // a keyring that does not answer now says nothing of a sign-out
                             if (!std::exchange(found->NoKeyringSaid, true))
                                 AddLog(T("OAuthTokensNoKeyring").arg(profile));
                         }
                         TokensRead(*found, answer == PWKeyring::Answer::Done ? tokens : OAuthTokens(), why);
                     });
}

void PWOAuthAccounts::TokensRead(Account &account, const OAuthTokens &tokens, Reading why) {
    const bool none = tokens.RefreshToken.isEmpty() && tokens.AccessToken.isEmpty();
    // A recheck that finds the same tokens changes nothing. One that finds none is a sign-out: the
    // tokens are dropped and the token is no longer published.
    if (why == Reading::Recheck) {
        if (tokens.RefreshToken == account.Tokens.RefreshToken && tokens.AccessToken == account.Tokens.AccessToken)
            return;
        if (none)
            return SignedOut(account);
    }
    if (none) {
        AnswerWaiting(account, Answer::SignInNeeded);
        emit StateChanged();
        return;
    }
    account.Tokens = tokens;
    // A new grant clears Ended, so a later invalid_grant tells the user again.
    account.Ended = false;
    account.Failures = 0;
    if (why == Reading::AtStart)
        AddLog(T("OAuthSignedInAtStart").arg(account.Config.Name, account.Config.User));
    emit StateChanged();
    if (TokenUsable(account)) {
        Publish(account);
        AnswerWaiting(account, Answer::Token);
        Schedule(account);
    } else if (!tokens.RefreshToken.isEmpty()) {
        Renew(account.Config.Name);
    } else {
        // No refresh token and an access token with too little life left: nothing can renew it.
        AnswerWaiting(account, Answer::SignInNeeded); // an access token alone, and spent
    }
}

void PWOAuthAccounts::SignedOut(Account &account) {
    account.Tokens = OAuthTokens();
    account.Failures = 0;
    account.RenewTimer->stop();
    Unpublish(account.Config.Name);
    emit StateChanged();
}

bool PWOAuthAccounts::TokenUsable(const Account &account) const {
    const OAuthTokens &tokens = account.Tokens;
    if (tokens.AccessToken.isEmpty())
        return false;
    // A token of unknown life is used until the server turns it down.
    return !tokens.ExpiresAt.isValid() || MsUntil(tokens.ExpiresAt) > qint64(UsableSeconds) * 1000;
}

void PWOAuthAccounts::Renew(const QString &profile) {
    Account *account = Find(profile);
    if (!account || account->Renewing || account->Tokens.RefreshToken.isEmpty())
        return;
    account->Renewing = true;
    account->RenewTimer->stop();
    const QString issuer = account->Config.Issuer.toString();
    // Endpoints are looked up once per issuer. The first profile to need them starts discovery,
    // and the others queue in Profiles until EndpointsFound.
    Issuer &known = Issuers[issuer];
    if (known.Known) {
        RenewWith(*account, known.Endpoints);
        return;
    }
    known.Profiles.push_back(profile);
    if (std::exchange(known.Asking, true))
        return;
    PWOAuthDiscovery::Discover(Discovery, account->Config.Issuer, this,
                               [this, issuer](PWOAuthDiscovery::Failure failure, const OAuthEndpoints &endpoints) {
                                   Issuer &asked = Issuers[issuer];
                                   // Known stays false after a failure, so the next Renew for this
                                   // issuer asks again.
                                   asked.Known = failure == PWOAuthDiscovery::Failure::None;
                                   asked.Endpoints = endpoints;
                                   const QString reason = failure == PWOAuthDiscovery::Failure::Unreachable
                                                              ? T("OAuthRenewUnreachable")
                                                              : T("OAuthRenewNoMetadata");
                                   EndpointsFound(issuer, asked.Known, reason);
                               });
}

void PWOAuthAccounts::EndpointsFound(const QString &issuer, bool found, const QString &reason) {
    Issuer &asked = Issuers[issuer];
    asked.Asking = false;
    // The list is taken out before the loop, so a Renew started from within it queues on a fresh
    // list.
    const std::vector<QString> profiles = std::exchange(asked.Profiles, {});
    for (const QString &profile : profiles) {
        Account *account = Find(profile);
        // A profile removed or moved to another issuer while discovery ran is skipped.
        if (!account || account->Config.Issuer.toString() != issuer)
            continue;
        if (found)
            RenewWith(*account, asked.Endpoints);
        else
            RenewFailed(*account, reason);
    }
}

void PWOAuthAccounts::RenewWith(Account &account, const OAuthEndpoints &endpoints) {
    // The client is made once and reused. Read resets it when the client secret changes, so the
    // next renewal builds it with the new one.
    if (!account.Client) {
        account.Client = std::make_unique<PWOAuthClient>(
            PWOAuthClient::Settings{endpoints, account.Config.ClientId, account.Secret, account.Config.Scope});
        account.Client->SetProxy(Proxy);
    }
    account.Client->Refresh(account.Tokens.RefreshToken,
                            [this, name = account.Config.Name, generation = account.Generation](
                                const OAuthResult &result) { Renewed(name, generation, result); });
}

void PWOAuthAccounts::Renewed(const QString &profile, int generation, const OAuthResult &result) {
    Account *account = Find(profile);
    // An answer for a removed or reset account is dropped and leaves the current account's
    // Renewing flag alone.
    if (!account || account->Generation != generation)
        return;
    account->Renewing = false;
    switch (result.Result) {
    case OAuthResult::Outcome::Done:
        break;
    case OAuthResult::Outcome::InvalidGrant:
        return EndGrant(*account);
    case OAuthResult::Outcome::Unreachable:
        return RenewFailed(*account, T("OAuthRenewUnreachable"));
    default:
        return RenewFailed(*account, T("OAuthRenewRefused").arg(result.ErrorCode));
    }
    account->Tokens = result.Tokens;
    account->Failures = 0;
    AddLog(T("OAuthRenewed").arg(profile));
    // The provider may have replaced the refresh token: the keyring must hold the one that works now.
    ++account->Keeping;
    TokenStore->Keep(profile, account->Tokens, this, [this, profile](PWKeyring::Answer answer) {
        if (Account *kept = Find(profile))
            kept->Keeping = std::max(0, kept->Keeping - 1);
        if (answer != PWKeyring::Answer::Done)
            AddLog(T("OAuthNotKept").arg(profile));
    });
    Publish(*account);
    AnswerWaiting(*account, Answer::Token);
    Schedule(*account);
    emit StateChanged();
}

// The grant is kept; connections meanwhile get the token while it lasts, else Unreachable.
void PWOAuthAccounts::RenewFailed(Account &account, const QString &reason) {
    account.Renewing = false;
    account.LastFailure = Clock::now();
    // The index is clamped to the last entry. Failures 0 waits 30 s, 1 waits 60 s, and the sixth
    // failure and all later ones wait 900 s.
    const int wait = RetrySeconds[std::min<size_t>(account.Failures, std::size(RetrySeconds) - 1)];
    ++account.Failures;
    account.RenewTimer->start(wait * 1000);
    AddLog(
        T("OAuthNotRenewed")
            .arg(account.Config.Name, reason, QTime::currentTime().addSecs(wait).toString(QStringLiteral("hh:mm:ss"))));
    // Waiters are answered either way. A token still usable serves them now, and the timer retries
    // the renewal later.
    if (TokenUsable(account))
        AnswerWaiting(account, Answer::Token);
    else
        AnswerWaiting(account, Answer::Unreachable);
}

// invalid_grant: the refresh token is dead. It is forgotten in the keyring too, unless a sign-in made
// meanwhile put other tokens there, which are taken instead.
void PWOAuthAccounts::EndGrant(Account &account) {
    const QString profile = account.Config.Name;
    const QString dead = account.Tokens.RefreshToken;
    account.Tokens = OAuthTokens();
    account.Failures = 0;
    account.RenewTimer->stop();
    // The new Generation voids any keyring read or renewal still running for this account; only
    // the read below is taken.
    account.Generation = ++Generations;
    account.Reading = true;
    Unpublish(profile);
    TokenStore->Take(
        profile, this,
        [this, profile, dead, generation = account.Generation](PWKeyring::Answer answer, const OAuthTokens &tokens) {
            Account *found = Find(profile);
            if (!found || found->Generation != generation)
                return;
            found->Reading = false;
            if (answer == PWKeyring::Answer::Done && !tokens.RefreshToken.isEmpty() && tokens.RefreshToken != dead)
                return TokensRead(*found, tokens, Reading::Asked);
            // The entry is only forgotten when the keyring answered and held the dead token or
            // none; an unavailable keyring is left alone.
            if (answer == PWKeyring::Answer::Done)
                TokenStore->Forget(profile, this, {});
            GrantEnded(*found);
        });
}

void PWOAuthAccounts::GrantEnded(Account &account) {
    const QString text = T("OAuthEnded").arg(account.Config.Name);
    AddLog(text);
    AnswerWaiting(account, Answer::SignInNeeded);
    // SignInEnded is emitted only on the first end since the last tokens came in; TokensRead
    // clears Ended.
    if (!std::exchange(account.Ended, true))
        emit SignInEnded(account.Config.Name, text);
    emit StateChanged();
}

void PWOAuthAccounts::Schedule(Account &account) {
    account.RenewTimer->stop();
    // A token of unknown life is renewed only after RefusedHere marks it spent and a connection
    // asks.
    if (!account.Tokens.ExpiresAt.isValid())
        return; // renewed when the server turns it down
    // An expiry already past gives 0, and the timer fires at once.
    const qint64 left = std::max<qint64>(0, MsUntil(account.Tokens.ExpiresAt));
    const qint64 at = std::max(qint64(double(left) * RenewAtShare), left - RenewBeforeEndMs);
    // Clamped to the largest int in milliseconds, about 24.8 days, since QTimer takes an int.
    account.RenewTimer->start(int(std::min<qint64>(at, std::numeric_limits<int>::max())));
}

void PWOAuthAccounts::Publish(const Account &account) {
    const OAuthTokens &tokens = account.Tokens;
    // A token of unknown life is handed out until the server turns it down (Refused).
    const Clock::time_point expires =
        tokens.ExpiresAt.isValid() ? SteadyAt(tokens.ExpiresAt) : Clock::time_point::max();
    std::lock_guard lock(Guard);
    FreshTokens[account.Config.Name.toStdString()] = {account.Config.User.toStdString(),
                                                      tokens.AccessToken.toStdString(), expires};
}

void PWOAuthAccounts::Unpublish(const QString &profile) {
    std::lock_guard lock(Guard);
    FreshTokens.erase(profile.toStdString());
}

void PWOAuthAccounts::AnswerWaiting(Account &account, Answer answer) {
    Grant grant;
    if (answer == Answer::Token)
        grant = {account.Config.User.toStdString(), account.Tokens.AccessToken.toStdString()};
    // The list is swapped out before any callback runs. Waiters added meanwhile are kept for a
    // later answer and not answered with this one.
    for (Waiter &waiter : std::exchange(account.Waiting, {}))
        waiter.Answer(answer, grant);
}

void PWOAuthAccounts::ExpireWaiting() {
    const Clock::time_point now = Clock::now();
    bool anyLeft = false;
    for (auto &[name, account] : Accounts) {
        // Waiters still in time stay in front in their original order. The late ones are moved out
        // and erased before they are answered, so no callback runs on the vector being changed.
        auto late = std::stable_partition(account.Waiting.begin(), account.Waiting.end(),
                                          [now](const Waiter &waiter) { return waiter.Deadline > now; });
        std::vector<Waiter> expired(std::make_move_iterator(late), std::make_move_iterator(account.Waiting.end()));
        account.Waiting.erase(late, account.Waiting.end());
        for (Waiter &waiter : expired)
            waiter.Answer(Answer::Unreachable, Grant());
        anyLeft = anyLeft || !account.Waiting.empty();
    }
    // The timer stops once no account has a waiter; AskHere starts it again.
    if (!anyLeft)
        WaitTimer.stop();
}
