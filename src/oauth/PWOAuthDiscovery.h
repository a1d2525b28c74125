#pragma once
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// The parts of an authorization server's metadata the sign-in uses.
struct OAuthEndpoints {
    QUrl Issuer;
    QUrl Authorization;       // empty: no browser sign-in
    QUrl Token;               // always present
    QUrl DeviceAuthorization; // empty: no device sign-in
    bool PkceS256 = false;    // the server names S256 among its code challenge methods
};

// Reads the issuer's metadata document: RFC 8414's /.well-known/oauth-authorization-server first, then
// OpenID's /.well-known/openid-configuration. A document counts only when its "issuer" is the issuer
// asked for (RFC 8414 section 3.3), it names a token endpoint, and every endpoint it names is an
// allowed address (OAuthAddressAllowed). Answers once through done on the manager's thread, while
// context exists; an unusable issuer (BadIssuer) is answered at once.
class PWOAuthDiscovery {
public:
    enum class Failure {
        None,
        BadIssuer,   // not an absolute https URL without query or fragment (http on loopback only)
        Unreachable, // neither document could be fetched for network reasons
        NoMetadata,  // the server answered, but with no usable document
        Mismatch,    // a document names another issuer, or an endpoint at a disallowed address
    };
    using Done = std::function<void(Failure failure, const OAuthEndpoints &endpoints)>;

    static void Discover(QNetworkAccessManager &manager, const QUrl &issuer, QObject *context, Done done);

    // Where the documents of issuer live, in the order they are tried.
    static QList<QUrl> MetadataUrls(const QUrl &issuer);
    // The endpoints of one document, or Mismatch / NoMetadata.
    static Failure Read(const QUrl &issuer, const QJsonObject &document, OAuthEndpoints &endpoints);

private:
    // The endpoints of a document whose issuer has been accepted.
    static Failure ReadEndpoints(const QUrl &issuer, const QJsonObject &document, OAuthEndpoints &endpoints);
};
