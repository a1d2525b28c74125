#pragma once
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QNetworkAccessManager;

inline constexpr int OAuthRequestTimeoutMs = 30000;         // one request, stalled peers included
inline constexpr qint64 OAuthMaxResponseBytes = 256 * 1024; // a metadata document or a token answer

// Whether the program may talk to an authorization server at this address: https, or http to this
// machine only (a test server, or a provider's own helper on loopback). Tokens never travel in the clear.
bool OAuthAddressAllowed(const QUrl &url);

// What came back from one request to an authorization server.
struct OAuthResponse {
    enum class Outcome {
        Answered,    // the server sent a JSON object (Status tells success or a refusal)
        Unreachable, // resolution, connection, TLS or time-out: the server may be fine later
        Malformed,   // an answer that is no JSON object, too long, or a redirect
        Refused,     // the address is not allowed (see OAuthAddressAllowed)
    };
    Outcome Result = Outcome::Unreachable;
    int Status = 0;
    QJsonObject Body;

    bool Ok() const { return Result == Outcome::Answered && Status >= 200 && Status < 300; }
    // The error code of an OAuth refusal ("invalid_grant", "authorization_pending", ...), or empty.
    QString ErrorCode() const;
};

// One GET or form POST to an authorization server, answered through done on the manager's thread.
// Follows no redirect; bounds the body and the time. done runs only while context exists.
void OAuthGet(QNetworkAccessManager &manager, const QUrl &url, QObject *context,
              std::function<void(const OAuthResponse &)> done);
void OAuthPostForm(QNetworkAccessManager &manager, const QUrl &url, const QUrlQuery &form, QObject *context,
                   std::function<void(const OAuthResponse &)> done);
