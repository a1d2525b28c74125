/*
 * Carries out the single HTTP exchanges the OAuth code makes and refuses disallowed addresses
 * before any traffic. OAuthGet and OAuthPostForm check the address, build the request with
 * RequestFor and pass the reply to Watch. Watch aborts oversized downloads and turns the finished
 * reply into an OAuthResponse through ResponseOf. Refusals go through Refuse, which queues the
 * answer so it always arrives after the call has returned.
 */
#include "PWOAuthRequest.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {
bool IsLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    // A host name that is not an address literal gives a null QHostAddress and is not loopback.
    return !address.isNull() && address.isLoopback();
}

QNetworkRequest RequestFor(const QUrl &url) {
    QNetworkRequest request(url);
    // Redirects come back as plain 3xx replies, which ResponseOf then marks Malformed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(OAuthRequestTimeoutMs);
    request.setRawHeader("Accept", "application/json");
    // Answers that carry tokens must not be kept by any cache on the way.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
}

OAuthResponse ResponseOf(QNetworkReply &reply, bool tooLong) {
    OAuthResponse response;
    // Status 0 means no HTTP answer arrived: lookup, connection, TLS failure or time-out.
    response.Status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (response.Status == 0) {
        response.Result = OAuthResponse::Outcome::Unreachable;
        return response;
    }
    // Bytes past the limit were never read; the body is cut and therefore unusable.
    if (tooLong || (response.Status >= 300 && response.Status < 400)) {
        response.Result = OAuthResponse::Outcome::Malformed;
        return response;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.readAll(), &error);
    // A non-2xx JSON object still counts as Answered; Ok() and ErrorCode tell success from an
    // OAuth refusal.
    response.Result = error.error == QJsonParseError::NoError && document.isObject()
                          ? OAuthResponse::Outcome::Answered
                          : OAuthResponse::Outcome::Malformed;
    if (response.Result == OAuthResponse::Outcome::Answered)
        response.Body = document.object();
    return response;
}

void Watch(QNetworkReply *reply, QObject *context, std::function<void(const OAuthResponse &)> done) {
    // Shared by the progress and finished handlers, so the finished handler knows the abort was
    // for size.
    auto tooLong = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLong](qint64 received, qint64) {
        // The flag makes the abort run once even if progress is reported again.
        if (received > OAuthMaxResponseBytes && !*tooLong) {
            *tooLong = true;
            reply->abort();
        }
    });
    // A null context means nothing to guard; a non-null context that has been destroyed makes the
    // answer dropped.
    QPointer<QObject> guard(context);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, tooLong, guard, guarded = context != nullptr, done = std::move(done)] {
                         // Scheduled first so the reply is freed even when the answer is dropped.
                         reply->deleteLater();
                         if (guarded && !guard)
                             return;
                         OAuthResponse response = ResponseOf(*reply, *tooLong);
                         // Forced again because an aborted reply may carry no status, which
                         // ResponseOf would read as Unreachable.
                         if (*tooLong)
                             response.Result = OAuthResponse::Outcome::Malformed;
                         done(response);
                     });
}

// application/x-www-form-urlencoded with every reserved byte escaped: QUrlQuery leaves '+' as it is,
// which a form decoder reads as a space (tokens and secrets may hold one).
QByteArray FormBody(const QUrlQuery &form) {
    QByteArray body;
    for (const auto &[name, value] : form.queryItems(QUrl::FullyDecoded)) {
        if (!body.isEmpty())
            body += '&';
        // toPercentEncoding escapes everything but unreserved characters, so "a+b" is sent as
        // "a%2Bb" and decoded back to "a+b".
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

void Refuse(QNetworkAccessManager &manager, QObject *context, const std::function<void(const OAuthResponse &)> &done) {
    // Answered later, as every other outcome is, so callers see one order of events.
    QPointer<QObject> guard(context);
    // Queued on the context's thread, or on the manager's when there is no context.
    QMetaObject::invokeMethod(
        context ? context : &manager,
        [guard, guarded = context != nullptr, done] {
            if (guarded && !guard)
                return;
            OAuthResponse response;
            response.Result = OAuthResponse::Outcome::Refused;
            done(response);
        },
        Qt::QueuedConnection);
}
} // namespace

bool OAuthAddressAllowed(const QUrl &url) {
    // Relative URLs, URLs without a host and URLs with embedded credentials are refused whatever
    // their scheme.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && IsLoopbackHost(url.host());
}

QString OAuthResponse::ErrorCode() const {
    // Empty for successes and for anything that is not a JSON answer; a missing or non-string
    // "error" also gives empty.
    if (Result != Outcome::Answered || Ok())
        return QString();
    return Body.value(QLatin1String("error")).toString();
}

void OAuthGet(QNetworkAccessManager &manager, const QUrl &url, QObject *context,
              std::function<void(const OAuthResponse &)> done) {
    if (!OAuthAddressAllowed(url))
        return Refuse(manager, context, done);
    Watch(manager.get(RequestFor(url)), context, std::move(done));
}

void OAuthPostForm(QNetworkAccessManager &manager, const QUrl &url, const QUrlQuery &form, QObject *context,
                   std::function<void(const OAuthResponse &)> done) {
    if (!OAuthAddressAllowed(url))
        return Refuse(manager, context, done);
    QNetworkRequest request = RequestFor(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    Watch(manager.post(request, FormBody(form)), context, std::move(done));
}
