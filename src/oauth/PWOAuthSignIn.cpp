/*
 * Runs one OAuth sign-in as a chain of callbacks: Start reads the client secret from the keyring,
 * discovery returns the endpoints, and Discovered builds the client and picks the device or
 * browser path. Both paths lead to Answered, which keeps the tokens in the keyring. Every failure
 * goes through Fail, and every end goes through Finish. The callbacks check Ended and return once
 * it is set, so Finished is emitted at most once and anything that answers after Cancel is
 * ignored.
 */
#include "PWOAuthSignIn.h"

#include "PWLog.h"
#include "TBTranslateApp.h"

namespace {
QString T(const char *key) {
    return Translate(QString::fromLatin1(key));
}

// NoMetadata and None both reach the final return and show the "no metadata" text; Discovered
// returns before calling this with None.
QString DiscoveryFailureText(PWOAuthDiscovery::Failure failure) {
    switch (failure) {
    case PWOAuthDiscovery::Failure::BadIssuer:
        return T("OAuthIssuerBad");
    case PWOAuthDiscovery::Failure::Unreachable:
        return T("OAuthProviderUnreachable");
    case PWOAuthDiscovery::Failure::Mismatch:
        return T("OAuthMetadataMismatch");
    case PWOAuthDiscovery::Failure::NoMetadata:
    case PWOAuthDiscovery::Failure::None:
        break;
    }
    return T("OAuthNoMetadata");
}

// The server's code stands in the text where it said one; "?" where it did not.
QString WithCode(const char *key, const QString &errorCode) {
    return T(key).arg(errorCode.isEmpty() ? QStringLiteral("?") : errorCode);
}

// Refused and Done fall through to the generic refusal text with the server's code; Answered calls
// this only for outcomes other than Done.
QString OutcomeText(const OAuthResult &result) {
    switch (result.Result) {
    case OAuthResult::Outcome::Unreachable:
        return T("OAuthProviderUnreachable");
    case OAuthResult::Outcome::Denied:
        return T("OAuthDeclined");
    case OAuthResult::Outcome::Expired:
        return T("OAuthCodeExpired");
    case OAuthResult::Outcome::InvalidGrant:
        return WithCode("OAuthGrantRefused", result.ErrorCode);
    case OAuthResult::Outcome::Refused:
    case OAuthResult::Outcome::Done:
        break;
    }
    return WithCode("OAuthRefused", result.ErrorCode);
}
} // namespace

PWOAuthSignIn::PWOAuthSignIn(Account account, std::shared_ptr<PWKeyring> keyring, QString storeFile, QObject *parent)
    : QObject(parent), Details(std::move(account)), Tokens(std::move(keyring), std::move(storeFile)) {
    // The metadata requests use the account's proxy, and the client is given the same proxy in
    // Discovered.
    Manager.setProxy(Details.Proxy);
    BrowserTimer.setSingleShot(true);
    // The single-shot timer is started only in StartBrowser; on timeout Fail does nothing if the
    // sign-in has already ended.
    connect(&BrowserTimer, &QTimer::timeout, this, [this] { Fail(T("OAuthBrowserTimedOut")); });
}

PWOAuthSignIn::~PWOAuthSignIn() = default;

void PWOAuthSignIn::Start(Way way) {
    // A second Start, or a Start after Cancel, does nothing.
    if (Started || Ended)
        return;
    Started = true;
    Chosen = way;
    AddLog(T("OAuthSignInStarted") + QStringLiteral(": ") + Details.Profile);
    // The keyring first: a sign-in whose tokens cannot be kept is refused before the user's effort.
    Tokens.TakeSecret(Details.Profile, this, [this](PWKeyring::Answer answer, const QString &secret) {
        // The keyring may answer after Cancel; Ended drops that answer.
        if (Ended)
            return;
        // Only Unavailable ends the sign-in. NotFound goes on with an empty secret, since
        // TakeSecret passes text only with Done.
        if (answer == PWKeyring::Answer::Unavailable)
            return Fail(T("OAuthNoKeyring"));
        ClientSecret = secret;
        PWOAuthDiscovery::Discover(Manager, Details.Issuer, this,
                                   [this](PWOAuthDiscovery::Failure failure, const OAuthEndpoints &endpoints) {
                                       Discovered(failure, endpoints);
                                   });
    });
}

void PWOAuthSignIn::Cancel() {
    Fail(T("OAuthSignInCancelled"));
}

void PWOAuthSignIn::Discovered(PWOAuthDiscovery::Failure failure, const OAuthEndpoints &endpoints) {
    if (Ended)
        return;
    if (failure != PWOAuthDiscovery::Failure::None)
        return Fail(DiscoveryFailureText(failure));
    // The client is built here, after the secret has been read, so the secret is part of its
    // settings.
    Client = std::make_unique<PWOAuthClient>(
        PWOAuthClient::Settings{endpoints, Details.ClientId, ClientSecret, Details.Scope});
    Client->SetProxy(Details.Proxy);
    // The device grant counts as offered when the metadata names a device authorization endpoint.
    // BrowserOffered is kept so StartDevice can still fall back later.
    const bool device = !endpoints.DeviceAuthorization.isEmpty();
    BrowserOffered = !endpoints.Authorization.isEmpty();
    switch (Chosen) {
    case Way::Device:
        return device ? StartDevice() : Fail(T("OAuthNoDeviceSignIn"));
    case Way::DeviceElseBrowser:
        if (device)
            return StartDevice();
        // DeviceElseBrowser without a device endpoint goes on to the browser case.
        [[fallthrough]];
    case Way::Browser:
        return BrowserOffered ? StartBrowser() : Fail(T("OAuthNoBrowserSignIn"));
    }
}

void PWOAuthSignIn::StartBrowser() {
    Redirect = std::make_unique<PWOAuthLoopback>(T("OAuthLoopbackDone"), T("OAuthLoopbackFailed"));
    const QString state = PWOAuthClient::NewState();
    // The same state goes to the listener and into the authorization URL. If the listener cannot
    // open, the sign-in fails before any PKCE pair is made.
    if (!Redirect->Listen(state))
        return Fail(T("OAuthNoLoopback"));
    // The pair is kept in a member so the code exchange uses the same verifier whose challenge
    // went into the URL.
    Pkce = OAuthPkce::Create();
    connect(Redirect.get(), &PWOAuthLoopback::CodeReceived, this, [this](const QString &code) {
        // Once the code has arrived, stopping the timer keeps the time limit from failing the
        // exchange that is still running.
        BrowserTimer.stop();
        Client->ExchangeCode(code, Pkce, Redirect->RedirectUri(),
                             [this](const OAuthResult &result) { Answered(result); });
    });
    connect(Redirect.get(), &PWOAuthLoopback::Failed, this, [this](const QString &errorCode) {
        OAuthResult refused;
        refused.ErrorCode = errorCode;
        // "access_denied" becomes Denied (the declined text); any other code becomes Refused and
        // is shown in the text.
        refused.Result =
            errorCode == QLatin1String("access_denied") ? OAuthResult::Outcome::Denied : OAuthResult::Outcome::Refused;
        Answered(refused);
    });
    // The time limit starts before OpenBrowser is emitted.
    BrowserTimer.start(BrowserPatienceMs);
    emit OpenBrowser(Client->AuthorizationUrl(Redirect->RedirectUri(), state, Pkce, Details.User));
}

void PWOAuthSignIn::StartDevice() {
    Client->StartDeviceSignIn([this](const OAuthResult &result, const OAuthDeviceSignIn &signIn) {
        if (Ended)
            return;
        // A provider may offer the device grant to some clients only (registered as an input-limited
        // device); this client then signs in in the browser.
        if (result.Result == OAuthResult::Outcome::Refused && Chosen == Way::DeviceElseBrowser && BrowserOffered)
            return StartBrowser();
        if (result.Result != OAuthResult::Outcome::Done)
            return Answered(result);
        emit ShowDeviceCode(signIn.VerificationUri, signIn.UserCode, signIn.VerificationUriComplete);
        // A slot connected directly to ShowDeviceCode may call Cancel, so Ended is checked again
        // before polling starts.
        if (!Ended)
            Client->PollDeviceSignIn(signIn, [this](const OAuthResult &answer) { Answered(answer); });
    });
}

void PWOAuthSignIn::Answered(const OAuthResult &result) {
    if (Ended)
        return;
    // Any outcome other than Done becomes the failure text from OutcomeText.
    if (result.Result != OAuthResult::Outcome::Done)
        return Fail(OutcomeText(result));
    Tokens.Keep(Details.Profile, result.Tokens, this, [this](PWKeyring::Answer answer) {
        if (Ended)
            return;
        // Any keyring answer other than Done, including NotFound, ends the sign-in with the
        // keyring text.
        if (answer != PWKeyring::Answer::Done)
            return Fail(T("OAuthNoKeyring"));
        // A User of "  " trims to empty, so the profile name is shown instead.
        const QString who = Details.User.trimmed().isEmpty() ? Details.Profile : Details.User.trimmed();
        AddLog(T("OAuthSignInSucceeded") + QStringLiteral(": ") + Details.Profile + QStringLiteral(" (") + who +
               QLatin1Char(')'));
        Finish(true, T("OAuthSignedInAs").arg(who));
    });
}

void PWOAuthSignIn::Fail(const QString &reason) {
    if (Ended)
        return;
    AddLog(T("OAuthSignInFailed") + QStringLiteral(": ") + Details.Profile + QStringLiteral(" (") + reason +
           QLatin1Char(')'));
    Finish(false, reason);
}

void PWOAuthSignIn::Finish(bool signedIn, const QString &message) {
    // Ended is set first, so callbacks from the cancelled device poll or the closed listener
    // return without acting.
    Ended = true;
    BrowserTimer.stop();
    // The device sign-in is cancelled whichever path ran, whenever a client exists.
    if (Client)
        Client->CancelDeviceSignIn();
    if (Redirect)
        Redirect->Close();
    emit Finished(signedIn, message);
}
