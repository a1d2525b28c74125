/*
 * Catches the browser's redirect after a sign-in on a loopback port and turns it into a single
 * signal. Listen binds to a port the system picks and records the expected state. Accept admits up
 * to MaxConnections sockets, each with its own deadline. Read parses only the request line and
 * checks path, state and code or error. Answer writes a fixed plain-text reply and disconnects.
 * The first request that passes every check calls Close, after which Finished makes any later or
 * still-open connection get 400.
 */
#include "PWOAuthLoopback.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {
const QString CallbackPath = QStringLiteral("/callback");
constexpr int MaxConnections = 16; // at a time; a flood cannot pile up sockets

// "GET /callback?... HTTP/1.1": origin form only, no spaces or controls in the target.
const QRegularExpression RequestLine(QStringLiteral("^GET (/[\\x21-\\x7e]*) HTTP/1\\.[01]$"));

// Bounds the server-chosen error text before it leaves through Failed: the first 64 characters are
// kept and everything outside printable ASCII is dropped, so "access_denied\n" becomes
// "access_denied".
QString Printable(const QString &text) {
    QString kept;
    for (const QChar c : text.left(64)) {
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7e)
            kept.append(c);
    }
    return kept;
}
} // namespace

PWOAuthLoopback::PWOAuthLoopback(QString donePage, QString failedPage, QObject *parent)
    : QObject(parent), DonePage(std::move(donePage)), FailedPage(std::move(failedPage)) {
    Server.setMaxPendingConnections(MaxConnections);
    connect(&Server, &QTcpServer::newConnection, this, &PWOAuthLoopback::Accept);
}

bool PWOAuthLoopback::Listen(const QString &expectedState) {
    State = expectedState;
    Finished = false;
    // An empty expected state is refused because queryItemValue returns an empty string for a
    // missing "state", which would then match. Port 0 lets the system choose.
    if (State.isEmpty() || !Server.listen(QHostAddress::LocalHost, 0))
        return false;
    // Rebuilt only after a successful listen; on failure the previous Redirect is left untouched.
    Redirect = QUrl();
    Redirect.setScheme(QStringLiteral("http"));
    Redirect.setHost(QStringLiteral("127.0.0.1"));
    Redirect.setPort(Server.serverPort());
    Redirect.setPath(CallbackPath);
    return true;
}

QUrl PWOAuthLoopback::RedirectUri() const {
    return Redirect;
}

void PWOAuthLoopback::Close() {
    // Set before closing so sockets that were already accepted get 400 from Read; closing the
    // server stops new connections, but accepted sockets live until answered or timed out.
    Finished = true;
    Server.close();
}

void PWOAuthLoopback::Accept() {
    while (QTcpSocket *socket = Server.nextPendingConnection()) {
        // Sockets over the limit, or arriving after the answer, are dropped without any reply.
        if (Finished || findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly).size() >= MaxConnections) {
            socket->deleteLater();
            continue;
        }
        // Parenting makes findChildren count the socket and ties its lifetime to the listener.
        socket->setParent(this);
        // One byte over the limit can be buffered, so a request line that is too long shows up as
        // bytesAvailable above MaxRequestLineBytes instead of stalling.
        socket->setReadBufferSize(MaxRequestLineBytes + 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is the timer's context, so the deadline is cancelled if the socket is deleted
        // first.
        QTimer::singleShot(RequestTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void PWOAuthLoopback::Read(QTcpSocket *socket) {
    // Data that arrives after the reply has been written is ignored.
    if (socket->property("answered").toBool())
        return;
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MaxRequestLineBytes)
            Answer(socket, 400, FailedPage);
        return;
    }
    const QByteArray line = socket->readLine(MaxRequestLineBytes + 1);
    // Example: "GET /callback?code=x&state=y HTTP/1.1\r\n" captures "/callback?code=x&state=y". A
    // line ending in a bare LF is trimmed for matching but refused just below.
    const auto match = RequestLine.match(QString::fromLatin1(line).chopped(line.endsWith("\r\n") ? 2 : 1));
    if (Finished || !line.endsWith("\r\n") || !match.hasMatch())
        return Answer(socket, 400, FailedPage);
    const QUrl target(match.captured(1), QUrl::StrictMode);
    const QUrlQuery query(target);
    if (!target.isValid() || target.path() != CallbackPath ||
        query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != State)
        return Answer(socket, 400, FailedPage);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    // Exactly one of code or error must be present; both or neither gets 400 and the sign-in goes
    // on.
    if (code.isEmpty() == error.isEmpty())
        return Answer(socket, 400, FailedPage);
    Answer(socket, code.isEmpty() ? 400 : 200, code.isEmpty() ? FailedPage : DonePage);
    // Closed before the signal, so a request racing in behind this one is already refused.
    Close();
    if (code.isEmpty())
        emit Failed(Printable(error));
    else
        emit CodeReceived(code);
}

void PWOAuthLoopback::Answer(QTcpSocket *socket, int status, const QString &text) {
    socket->setProperty("answered", true);
    // Content-Length counts the UTF-8 bytes, including the added newline.
    const QByteArray body = text.toUtf8() + "\n";
    const QByteArray reason = status == 200 ? "OK" : "Bad Request";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    // The socket disconnects after the buffered reply is written, and the disconnected connection
    // in Accept then deletes it.
    socket->disconnectFromHost();
}
