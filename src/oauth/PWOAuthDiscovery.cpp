/*
 * Finds an authorization server's endpoints by fetching candidate metadata documents one at a time
 * and taking the first whose issuer matches and whose endpoints pass the address check. Discover
 * checks the issuer, builds the list with MetadataUrls and hands a shared Attempt to TryNext,
 * which takes one URL per request and calls itself again from the callback until a Read succeeds
 * or the list runs out. The Attempt records whether any server answered and whether any document
 * mismatched, and that picks the failure reported at the end. Read and ReadEndpoints touch no
 * network and work on a document already in hand.
 */
#include "PWOAuthDiscovery.h"

#include "PWOAuthRequest.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace {
// The issuer as the documents write it: no trailing slash on an empty path.
QUrl Normalised(const QUrl &issuer) {
    QUrl url = issuer;
    if (url.path() == QLatin1String("/"))
        url.setPath(QString());
    return url;
}

// Microsoft's multi-tenant sign-in: the document at .../common/v2.0 (and organizations, consumers) names
// the template "https://login.microsoftonline.com/{tenantid}/v2.0" as its issuer, because each account's
// tokens come from its own tenant. Only that exact pair is taken as a match; every other issuer must be
// the one asked for.
bool MultiTenantIssuer(const QUrl &issuer, const QString &named) {
    static const QStringList tenantless{QStringLiteral("/common/v2.0"), QStringLiteral("/organizations/v2.0"),
                                        QStringLiteral("/consumers/v2.0")};
    // port() is -1 only when no port is written, so an issuer spelled with ":443" does not take
    // this exception.
    return issuer.scheme() == QLatin1String("https") && issuer.host() == QLatin1String("login.microsoftonline.com") &&
           issuer.port() == -1 && tenantless.contains(issuer.path()) &&
           named == QLatin1String("https://login.microsoftonline.com/{tenantid}/v2.0");
}

bool IssuerUsable(const QUrl &issuer) {
    // The metadata URLs are built by replacing only the path, so a query or fragment on the issuer
    // would be carried into every document address.
    return OAuthAddressAllowed(issuer) && !issuer.hasQuery() && !issuer.hasFragment();
}

// A well-known document of issuer: the suffix goes between host and path (RFC 8414 section 3).
QUrl WellKnown(const QUrl &issuer, const QString &suffix) {
    QUrl url = Normalised(issuer);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(QLatin1String("/.well-known/") + suffix + path);
    return url;
}

// OpenID places its document after the issuer's path instead.
QUrl OpenIdDocument(const QUrl &issuer) {
    QUrl url = Normalised(issuer);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String("/.well-known/openid-configuration"));
    return url;
}

// One per Discover call, shared by its callbacks through a shared_ptr; Manager is a reference, so
// the manager must outlive every request. Urls loses one entry per request.
struct Attempt {
    QNetworkAccessManager &Manager;
    QUrl Issuer;
    QList<QUrl> Urls;
    PWOAuthDiscovery::Done Finish;
    bool AnyAnswered = false;
    bool AnyMismatch = false;
};

void TryNext(const std::shared_ptr<Attempt> &attempt, QObject *context) {
    // Precedence: any mismatch wins over "answered but unusable", which wins over "never reached".
    if (attempt->Urls.isEmpty()) {
        const auto failure = attempt->AnyMismatch   ? PWOAuthDiscovery::Failure::Mismatch
                             : attempt->AnyAnswered ? PWOAuthDiscovery::Failure::NoMetadata
                                                    : PWOAuthDiscovery::Failure::Unreachable;
        attempt->Finish(failure, OAuthEndpoints());
        return;
    }
    const QUrl url = attempt->Urls.takeFirst();
    // The callback holds the shared_ptr, which keeps the Attempt alive between requests. If
    // context is destroyed, OAuthGet drops the callback and Finish is never called.
    OAuthGet(attempt->Manager, url, context, [attempt, context](const OAuthResponse &response) {
        // Anything but a network failure counts, including a non-2xx status or a malformed body,
        // so the final failure becomes NoMetadata instead of Unreachable.
        if (response.Result != OAuthResponse::Outcome::Unreachable)
            attempt->AnyAnswered = true;
        if (response.Ok()) {
            OAuthEndpoints endpoints;
            const auto failure = PWOAuthDiscovery::Read(attempt->Issuer, response.Body, endpoints);
            if (failure == PWOAuthDiscovery::Failure::None)
                return attempt->Finish(failure, endpoints);
            // Sticky: once any document mismatches, the end result is Mismatch even if later URLs
            // only fail to answer.
            attempt->AnyMismatch = attempt->AnyMismatch || failure == PWOAuthDiscovery::Failure::Mismatch;
        }
        TryNext(attempt, context);
    });
}

QUrl EndpointOf(const QJsonObject &document, const char *name) {
    const QJsonValue value = document.value(QLatin1String(name));
    return value.isString() ? QUrl(value.toString(), QUrl::StrictMode) : QUrl();
}
} // namespace

QList<QUrl> PWOAuthDiscovery::MetadataUrls(const QUrl &issuer) {
    QList<QUrl> urls{WellKnown(issuer, QStringLiteral("oauth-authorization-server")), OpenIdDocument(issuer)};
    // An issuer with a path: OpenID's place for the RFC 8414 name is used by some servers as well.
    if (!Normalised(issuer).path().isEmpty())
        urls.append(WellKnown(issuer, QStringLiteral("openid-configuration")));
    return urls;
}

PWOAuthDiscovery::Failure PWOAuthDiscovery::Read(const QUrl &issuer, const QJsonObject &document,
                                                 OAuthEndpoints &endpoints) {
    // A missing or non-string "issuer" reads as an empty string.
    const QString namedText = document.value(QLatin1String("issuer")).toString();
    // Checked before the comparison because in this case the named issuer differs from the one
    // asked for by design.
    if (MultiTenantIssuer(issuer, namedText))
        return ReadEndpoints(issuer, document, endpoints);
    const QUrl named(namedText, QUrl::StrictMode);
    if (named.isEmpty())
        return Failure::NoMetadata;
    // Both sides are normalised, so a trailing "/" on an empty path on either side does not count
    // as a difference.
    if (Normalised(named) != Normalised(issuer))
        return Failure::Mismatch;
    return ReadEndpoints(issuer, document, endpoints);
}

PWOAuthDiscovery::Failure PWOAuthDiscovery::ReadEndpoints(const QUrl &issuer, const QJsonObject &document,
                                                          OAuthEndpoints &endpoints) {
    OAuthEndpoints read;
    // The stored issuer is the one asked for, not the document's, so the multi-tenant case keeps
    // the tenantless path rather than the template.
    read.Issuer = Normalised(issuer);
    read.Token = EndpointOf(document, "token_endpoint");
    read.Authorization = EndpointOf(document, "authorization_endpoint");
    read.DeviceAuthorization = EndpointOf(document, "device_authorization_endpoint");
    if (read.Token.isEmpty())
        return Failure::NoMetadata;
    // One disallowed endpoint rejects the whole document as Mismatch; empty endpoints are skipped
    // because they mean "not offered".
    for (const QUrl &endpoint : {read.Token, read.Authorization, read.DeviceAuthorization}) {
        if (!endpoint.isEmpty() && !OAuthAddressAllowed(endpoint))
            return Failure::Mismatch;
    }
    // A missing or non-array value reads as an empty array, leaving PkceS256 false.
    for (const QJsonValue method : document.value(QLatin1String("code_challenge_methods_supported")).toArray())
        read.PkceS256 = read.PkceS256 || method.toString() == QLatin1String("S256");
    // The out parameter is written only on success, so on any failure the caller's value stays as
    // it was.
    endpoints = read;
    return Failure::None;
}

void PWOAuthDiscovery::Discover(QNetworkAccessManager &manager, const QUrl &issuer, QObject *context, Done done) {
    // This is the only outcome delivered synchronously, before Discover returns; every other one
    // arrives through a network callback.
    if (!IssuerUsable(issuer)) {
        done(Failure::BadIssuer, OAuthEndpoints());
        return;
    }
    TryNext(std::make_shared<Attempt>(Attempt{manager, Normalised(issuer), MetadataUrls(issuer), std::move(done)}),
            context);
}
