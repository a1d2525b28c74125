/*
 * Implements OAuth 2.0 sign-in with an authorization code and PKCE, token refresh, and the device
 * authorization grant, all against Config's endpoints. Each request goes through OAuthPostForm;
 * ResultOf, or the device-start handler, turns the response into an OAuthResult, filtering the
 * server's error code and mapping it to an outcome. Device polling shares the single-shot
 * PollTimer, PollIntervalSeconds and PollRound among PollDeviceSignIn, PollOnce and
 * CancelDeviceSignIn. Each cancel bumps PollRound, so timer callbacks and responses from an
 * earlier round do nothing.
 */
#include "PWOAuthClient.h"

#include "PWOAuthRequest.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {
// Longer codes are cut to this length before their characters are checked.
constexpr int MaxErrorCodeLength = 64;
constexpr int SlowDownSeconds = 5; // RFC 8628 section 3.5
// Upper bound on the server's interval and on slow_down growth.
constexpr int MaxPollIntervalSeconds = 300;

// The given number of bytes from the system generator, in base64url without padding: 32 bytes give
// 43 characters and 24 give 32.
QString RandomUrlSafe(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The server's error code as it may reach a log: RFC 6749 limits it to printable ASCII; anything
// else is dropped rather than passed on.
QString ErrorCodeOf(const OAuthResponse &response) {
    const QString code = response.ErrorCode().left(MaxErrorCodeLength);
    for (const QChar c : code) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return QString();
    }
    return code;
}

// Transport failures and 5xx malformed answers are decided before the error code is read. Any
// other code, or none, gives Refused.
OAuthResult::Outcome OutcomeOf(const OAuthResponse &response, const QString &errorCode) {
    if (response.Result == OAuthResponse::Outcome::Unreachable)
        return OAuthResult::Outcome::Unreachable;
    // A gateway or an overloaded server says nothing about the grant itself.
    if (response.Result == OAuthResponse::Outcome::Malformed && response.Status >= 500)
        return OAuthResult::Outcome::Unreachable;
    if (errorCode == QLatin1String("invalid_grant"))
        return OAuthResult::Outcome::InvalidGrant;
    if (errorCode == QLatin1String("access_denied"))
        return OAuthResult::Outcome::Denied;
    if (errorCode == QLatin1String("expired_token"))
        return OAuthResult::Outcome::Expired;
    return OAuthResult::Outcome::Refused;
}

QDateTime ExpiryOf(const QJsonObject &body) {
    // A missing or non-integer expires_in reads as -1 and yields an invalid QDateTime. Example:
    // 3600 gives one hour from now, in UTC.
    const qint64 seconds = body.value(QLatin1String("expires_in")).toInteger(-1);
    return seconds >= 0 ? QDateTime::currentDateTimeUtc().addSecs(seconds) : QDateTime();
}

OAuthResult ResultOf(const OAuthResponse &response) {
    OAuthResult result;
    // A failed response yields only an error code and an outcome, never tokens.
    if (!response.Ok()) {
        result.ErrorCode = ErrorCodeOf(response);
        result.Result = OutcomeOf(response, result.ErrorCode);
        return result;
    }
    const QJsonObject &body = response.Body;
    result.Tokens.AccessToken = body.value(QLatin1String("access_token")).toString();
    result.Tokens.RefreshToken = body.value(QLatin1String("refresh_token")).toString();
    result.Tokens.Scope = body.value(QLatin1String("scope")).toString();
    result.Tokens.ExpiresAt = ExpiryOf(body);
    // The token type is matched ignoring case. A type other than bearer, or an empty access token,
    // gives Refused and clears every token field.
    const bool bearer =
        body.value(QLatin1String("token_type")).toString().compare(QLatin1String("bearer"), Qt::CaseInsensitive) == 0;
    result.Result =
        !result.Tokens.AccessToken.isEmpty() && bearer ? OAuthResult::Outcome::Done : OAuthResult::Outcome::Refused;
    if (result.Result != OAuthResult::Outcome::Done)
        result.Tokens = OAuthTokens();
    return result;
}
} // namespace

OAuthPkce OAuthPkce::Create() {
    OAuthPkce pkce;
    pkce.Verifier = RandomUrlSafe(32); // 43 characters, the shortest RFC 7636 allows, 256 bits
    // The challenge is the SHA-256 of the verifier's ASCII bytes in base64url without padding,
    // matching the S256 method that AuthorizationUrl names.
    pkce.Challenge = QString::fromLatin1(QCryptographicHash::hash(pkce.Verifier.toLatin1(), QCryptographicHash::Sha256)
                                             .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    return pkce;
}

QString PWOAuthClient::NewState() {
    return RandomUrlSafe(24);
}

PWOAuthClient::PWOAuthClient(Settings settings, QObject *parent) : QObject(parent), Config(std::move(settings)) {
    // Single-shot: each poll is rearmed only after its response arrives, so poll requests never
    // overlap.
    PollTimer.setSingleShot(true);
}

QUrl PWOAuthClient::AuthorizationUrl(const QUrl &redirectUri, const QString &state, const OAuthPkce &pkce,
                                     const QString &loginHint) const {
    QUrl url = Config.Endpoints.Authorization;
    // Built on the endpoint's own query, so items already in Config's URL are kept and the new
    // ones follow them.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), Config.ClientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri.toString(QUrl::FullyEncoded));
    query.addQueryItem(QStringLiteral("scope"), Config.Scope);
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("code_challenge"), pkce.Challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    if (!loginHint.isEmpty())
        query.addQueryItem(QStringLiteral("login_hint"), loginHint);
    // Encoded by hand per item: QUrlQuery would leave '+' and '&' in values ambiguous.
    QStringList items;
    // Decoded fully and then re-encoded: toPercentEncoding escapes all but unreserved characters,
    // so '+' becomes %2B and '&' becomes %26.
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        items.append(QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value)));
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

void PWOAuthClient::RequestTokens(QUrlQuery form, std::function<void(const OAuthResult &)> done) {
    form.addQueryItem(QStringLiteral("client_id"), Config.ClientId);
    if (!Config.ClientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), Config.ClientSecret);
    OAuthPostForm(Manager, Config.Endpoints.Token, form, this,
                  [done = std::move(done)](const OAuthResponse &response) { done(ResultOf(response)); });
}

void PWOAuthClient::ExchangeCode(const QString &code, const OAuthPkce &pkce, const QUrl &redirectUri, TokensDone done) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    // Encoded the same way as in AuthorizationUrl, so the two redirect URIs compare equal.
    form.addQueryItem(QStringLiteral("redirect_uri"), redirectUri.toString(QUrl::FullyEncoded));
    form.addQueryItem(QStringLiteral("code_verifier"), pkce.Verifier);
    RequestTokens(form, std::move(done));
}

void PWOAuthClient::Refresh(const QString &refreshToken, TokensDone done) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), refreshToken);
    // refreshToken is captured by value, so the handler does not depend on the caller's string
    // outliving the request.
    RequestTokens(form, [refreshToken, done = std::move(done)](const OAuthResult &answer) {
        OAuthResult result = answer;
        // The server may rotate the refresh token; when it names none the old one stays good.
        if (result.Result == OAuthResult::Outcome::Done && result.Tokens.RefreshToken.isEmpty())
            result.Tokens.RefreshToken = refreshToken;
        done(result);
    });
}

void PWOAuthClient::StartDeviceSignIn(DeviceStarted done) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("client_id"), Config.ClientId);
    if (!Config.ClientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), Config.ClientSecret);
    form.addQueryItem(QStringLiteral("scope"), Config.Scope);
    // Handled inline rather than through RequestTokens, because the answer describes a sign-in
    // rather than tokens; the client credentials are added the same way.
    OAuthPostForm(Manager, Config.Endpoints.DeviceAuthorization, form, this,
                  [done = std::move(done)](const OAuthResponse &response) {
                      OAuthResult result;
                      OAuthDeviceSignIn signIn;
                      if (!response.Ok()) {
                          result.ErrorCode = ErrorCodeOf(response);
                          result.Result = OutcomeOf(response, result.ErrorCode);
                          return done(result, signIn);
                      }
                      const QJsonObject &body = response.Body;
                      signIn.DeviceCode = body.value(QLatin1String("device_code")).toString();
                      signIn.UserCode = body.value(QLatin1String("user_code")).toString();
                      signIn.VerificationUri =
                          QUrl(body.value(QLatin1String("verification_uri")).toString(), QUrl::StrictMode);
                      signIn.VerificationUriComplete =
                          QUrl(body.value(QLatin1String("verification_uri_complete")).toString(), QUrl::StrictMode);
                      // A missing interval means 5 seconds; the value is clamped to 1..300, so 0
                      // becomes 1 and 600 becomes 300.
                      signIn.IntervalSeconds = std::clamp(int(body.value(QLatin1String("interval")).toInteger(5)), 1,
                                                          MaxPollIntervalSeconds);
                      signIn.ExpiresAt = ExpiryOf(body);
                      // VerificationUriComplete is optional, but an expiry is required, so an
                      // answer without expires_in is Refused.
                      const bool usable = !signIn.DeviceCode.isEmpty() && !signIn.UserCode.isEmpty() &&
                                          signIn.VerificationUri.isValid() && signIn.ExpiresAt.isValid();
                      result.Result = usable ? OAuthResult::Outcome::Done : OAuthResult::Outcome::Refused;
                      done(result, usable ? signIn : OAuthDeviceSignIn());
                  });
}

// Cancels any earlier poll first, so only one sign-in is polled at a time; the first request goes
// out one interval after the call.
void PWOAuthClient::PollDeviceSignIn(const OAuthDeviceSignIn &signIn, TokensDone done) {
    CancelDeviceSignIn();
    PollIntervalSeconds = signIn.IntervalSeconds;
    // The round is captured when connecting; a timeout already queued from an earlier round finds
    // a newer PollRound and does nothing.
    connect(&PollTimer, &QTimer::timeout, this, [this, signIn, done, round = PollRound] {
        if (round == PollRound)
            PollOnce(signIn, done);
    });
    PollTimer.start(PollIntervalSeconds * 1000);
}

void PWOAuthClient::CancelDeviceSignIn() {
    PollTimer.stop();
    PollTimer.disconnect(this);
    // A poll already on its way finds a newer round and reports nothing.
    ++PollRound;
}

void PWOAuthClient::PollOnce(const OAuthDeviceSignIn &signIn, TokensDone done) {
    // Expiry is checked locally before every request, so an expired device code is never sent.
    if (QDateTime::currentDateTimeUtc() >= signIn.ExpiresAt) {
        OAuthResult expired;
        expired.Result = OAuthResult::Outcome::Expired;
        // Cancelling before done runs lets done start a new sign-in without this round's state
        // interfering.
        CancelDeviceSignIn();
        return done(expired);
    }
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"));
    form.addQueryItem(QStringLiteral("device_code"), signIn.DeviceCode);
    RequestTokens(form, [this, done, round = PollRound](const OAuthResult &result) {
        if (round != PollRound)
            return; // cancelled meanwhile
        const bool pending = result.ErrorCode == QLatin1String("authorization_pending");
        const bool slowDown = result.ErrorCode == QLatin1String("slow_down");
        // Pending answers and unreachable servers retry at the same interval; slow_down adds 5
        // seconds first, so 5 becomes 10 and then 15, up to 300.
        if (pending || slowDown || result.Result == OAuthResult::Outcome::Unreachable) {
            if (slowDown)
                PollIntervalSeconds = std::min(PollIntervalSeconds + SlowDownSeconds, MaxPollIntervalSeconds);
            PollTimer.start(PollIntervalSeconds * 1000);
            return;
        }
        // Any other answer, success or refusal, ends polling before done is called.
        CancelDeviceSignIn();
        done(result);
    });
}
