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

bool IssuerUsable(const QUrl &issuer) {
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

struct Attempt {
    QNetworkAccessManager &Manager;
    QUrl Issuer;
    QList<QUrl> Urls;
    PWOAuthDiscovery::Done Finish;
    bool AnyAnswered = false;
    bool AnyMismatch = false;
};

void TryNext(const std::shared_ptr<Attempt> &attempt, QObject *context) {
    if (attempt->Urls.isEmpty()) {
        const auto failure = attempt->AnyMismatch   ? PWOAuthDiscovery::Failure::Mismatch
                             : attempt->AnyAnswered ? PWOAuthDiscovery::Failure::NoMetadata
                                                    : PWOAuthDiscovery::Failure::Unreachable;
        attempt->Finish(failure, OAuthEndpoints());
        return;
    }
    const QUrl url = attempt->Urls.takeFirst();
    OAuthGet(attempt->Manager, url, context, [attempt, context](const OAuthResponse &response) {
        if (response.Result != OAuthResponse::Outcome::Unreachable)
            attempt->AnyAnswered = true;
        if (response.Ok()) {
            OAuthEndpoints endpoints;
            const auto failure = PWOAuthDiscovery::Read(attempt->Issuer, response.Body, endpoints);
            if (failure == PWOAuthDiscovery::Failure::None)
                return attempt->Finish(failure, endpoints);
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
    const QUrl named(document.value(QLatin1String("issuer")).toString(), QUrl::StrictMode);
    if (named.isEmpty())
        return Failure::NoMetadata;
    if (Normalised(named) != Normalised(issuer))
        return Failure::Mismatch;
    OAuthEndpoints read;
    read.Issuer = Normalised(issuer);
    read.Token = EndpointOf(document, "token_endpoint");
    read.Authorization = EndpointOf(document, "authorization_endpoint");
    read.DeviceAuthorization = EndpointOf(document, "device_authorization_endpoint");
    if (read.Token.isEmpty())
        return Failure::NoMetadata;
    for (const QUrl &endpoint : {read.Token, read.Authorization, read.DeviceAuthorization}) {
        if (!endpoint.isEmpty() && !OAuthAddressAllowed(endpoint))
            return Failure::Mismatch;
    }
    for (const QJsonValue method : document.value(QLatin1String("code_challenge_methods_supported")).toArray())
        read.PkceS256 = read.PkceS256 || method.toString() == QLatin1String("S256");
    endpoints = read;
    return Failure::None;
}

void PWOAuthDiscovery::Discover(QNetworkAccessManager &manager, const QUrl &issuer, QObject *context, Done done) {
    if (!IssuerUsable(issuer)) {
        done(Failure::BadIssuer, OAuthEndpoints());
        return;
    }
    TryNext(std::make_shared<Attempt>(Attempt{manager, Normalised(issuer), MetadataUrls(issuer), std::move(done)}),
            context);
}
