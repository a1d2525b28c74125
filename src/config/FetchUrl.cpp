#include "FetchUrl.h"

#include "PWProxySettings.h"
#include "TBWaitLoop.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QEventLoop>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

constexpr int NameLookupPollMs = 20;

// The proxy a request goes through: none without UseProxy or a host; nothing at all (the request
// fails) for a port that no proxy can listen on.
std::optional<QNetworkProxy> ProxyFor(const PWProxySettings &settings) {
    if (!settings.UseProxy || settings.Proxy.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    if (settings.ProxyPort < 1 || settings.ProxyPort > 65535)
        return std::nullopt;
    return QNetworkProxy(QNetworkProxy::HttpProxy, settings.Proxy, quint16(settings.ProxyPort));
}

// One request with everything it owns. Nothing is shared between calls, so a call started while
// another waits cannot disturb it.
class FetchCall {
public:
    FetchCall(const PWProxySettings &proxy, const QNetworkProxy &route) : Proxy(proxy) { Manager.setProxy(route); }
    std::optional<QByteArray> Run(const QUrl &url, int timeoutMs);
    // Sent in place of the URL's host (which then holds an address).
    QByteArray HostHeader;

private:
    void Start(const QUrl &url);
    void TakeBody();
    void OfferCredentials(QAuthenticator *authenticator);
    std::optional<QByteArray> Outcome() const;

    const PWProxySettings Proxy;
    QNetworkAccessManager Manager;
    QPointer<QNetworkReply> Reply; // emptied when the reply goes, so a late abort does nothing
    QByteArray Body;
    bool Abandoned = false; // timed out, too large, or the wait was cut short
    int CredentialOffers = 0;
};

void FetchCall::Start(const QUrl &url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(FetchUrlMaxRedirects);
    if (!HostHeader.isEmpty())
        request.setRawHeader("Host", HostHeader);
    QObject::connect(&Manager, &QNetworkAccessManager::proxyAuthenticationRequired, &Manager,
                     [this](const QNetworkProxy &, QAuthenticator *authenticator) { OfferCredentials(authenticator); });
    Reply = Manager.get(request);
    QObject::connect(Reply, &QNetworkReply::readyRead, Reply, [this] { TakeBody(); });
}

// Offered only once: left unanswered the second time, the request ends with the proxy's 407 page
// instead of asking again for ever.
void FetchCall::OfferCredentials(QAuthenticator *authenticator) {
    if (CredentialOffers++ > 0 || Proxy.ProxyUsername.isEmpty())
        return;
    authenticator->setUser(Proxy.ProxyUsername);
    authenticator->setPassword(Proxy.ProxyPassword);
}

void FetchCall::TakeBody() {
    if (!Reply || !Reply->isOpen())
        return;
    Body += Reply->readAll();
    if (Body.size() > FetchUrlMaxBodyBytes) {
        Abandoned = true;
        Reply->abort();
    }
}

std::optional<QByteArray> FetchCall::Run(const QUrl &url, int timeoutMs) {
    Start(url);
    QTimer abortTimer;
    abortTimer.setSingleShot(true);
    QObject::connect(&abortTimer, &QTimer::timeout, Reply, [this] {
        Abandoned = true;
        Reply->abort();
    });
    abortTimer.start(timeoutMs);
    if (!Reply->isFinished())
        TBWaitForSignal(Reply.data(), &QNetworkReply::finished, -1);
    abortTimer.stop();
    if (!Reply->isFinished()) { // the wait ended because the program is quitting
        Abandoned = true;
        Reply->abort();
    }
    TakeBody();
    auto result = Outcome();
    delete Reply.data();
    return result;
}

std::optional<QByteArray> FetchCall::Outcome() const {
    if (Abandoned)
        return std::nullopt;
    const int status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 401 || status == 407)
        return Body;
    if (Reply->error() != QNetworkReply::NoError || status >= 400 || status == 0)
        return std::nullopt;
    return Body;
}

// The first IPv4 address of host, looked up off the main thread; null when it has none. The system
// resolver cannot be cancelled and waits long for a name server that does not answer: the lookup runs
// on a thread of its own that nobody waits for, so a quit ends the wait at once and the late answer is
// dropped.
QHostAddress FirstIPv4Address(const QString &host) {
    struct Lookup {
        std::atomic<bool> Done = false;
        QHostInfo Found;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        lookup->Found = QHostInfo::fromName(host);
        lookup->Done = true;
    }).detach();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (lookup->Done)
            loop.quit();
    });
    poll.start(NameLookupPollMs);
    loop.exec();
    if (!lookup->Done)
        return QHostAddress();
    for (const QHostAddress &address : lookup->Found.addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    return QHostAddress();
}

QString Fetch(const QString &url, int timeoutMs, bool ipv4) {
    try {
        QUrl target(url);
        const QString scheme = target.scheme().toLower();
        if (!target.isValid() || target.host().isEmpty() || (scheme != "http" && scheme != "https"))
            return QString();
        const auto route = ProxyFor(GlobalProxySettings);
        if (!route)
            return QString();
        FetchCall call(GlobalProxySettings, *route);
        // Plain HTTP only: over TLS the name must stay in the URL for the certificate check. Through a
        // proxy the name goes to the proxy, which resolves it: networks that have a proxy often give
        // their clients no name server of their own.
        const QHostAddress literal(target.host());
        if (ipv4 && !literal.isNull() && literal.protocol() != QAbstractSocket::IPv4Protocol)
            return QString();
        const bool direct = route->type() == QNetworkProxy::NoProxy;
        if (ipv4 && direct && scheme == "http" && literal.isNull()) {
            const QHostAddress address = FirstIPv4Address(target.host());
            if (address.isNull())
                return QString();
            call.HostHeader = target.host(QUrl::FullyEncoded).toUtf8();
            if (target.port() != -1)
                call.HostHeader += ':' + QByteArray::number(target.port());
            target.setHost(address.toString());
        }
        const auto body = call.Run(target, timeoutMs);
        return body ? FetchUrlBodyText(*body) : QString();
    } catch (...) {
        return QString();
    }
}

} // namespace

QString FetchUrl(const QString &url, int timeoutMs) {
    return Fetch(url, timeoutMs, false);
}

QString FetchUrlOverIPv4(const QString &url, int timeoutMs) {
    return Fetch(url, timeoutMs, true);
}

QString FetchUrlBodyText(const QByteArray &body) {
    const qsizetype nul = body.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? body : body.left(nul));
    QString result;
    result.reserve(text.size() + text.size() / 8 + 2);
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        result += QStringView(text).mid(start, i - start);
        result += QLatin1String("\r\n");
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size()) {
        result += QStringView(text).mid(start);
        result += QLatin1String("\r\n");
    }
    return result;
}
