#pragma once
// The test authorization server (provider/server.js, oidc-provider on Node.js) on 127.0.0.1, and a
// small scripted browser that walks its pages as a user would.
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>

#include "TestEventLoop.h"

inline const QString TestClientId = QStringLiteral("portwend-test");
inline const QString TestAccount = QStringLiteral("user@example.test");

class TestAuthorizationServer {
public:
    QUrl Issuer;        // empty when it did not start
    QString SkipReason; // why, when it did not

    TestAuthorizationServer() {
        const QString folder = QStringLiteral(PORTWEND_SOURCE_DIR "/tests/oauth/provider");
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
            SkipReason = QStringLiteral("node (package nodejs) is missing");
            return;
        }
        if (!QFile::exists(folder + QStringLiteral("/node_modules/oidc-provider/package.json"))) {
            SkipReason = QStringLiteral("oidc-provider is not installed in tests/oauth/provider (make deps)");
            return;
        }
        Node.setWorkingDirectory(folder);
        // Its complaints go to the test's output, where a failing test shows them.
        Node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Node.start(QStringLiteral("node"), {QStringLiteral("server.js")});
        while (Node.waitForReadyRead(15000)) {
            const QByteArray line = Node.readLine().trimmed();
            if (line.startsWith("listening ")) {
                Issuer = QUrl(QString::fromLatin1(line.mid(10)));
                return;
            }
        }
        SkipReason = QStringLiteral("the test authorization server did not start (its errors are above)");
    }
    ~TestAuthorizationServer() {
        if (Node.state() == QProcess::NotRunning)
            return;
        Node.closeWriteChannel(); // the server ends when its input does
        if (!Node.waitForFinished(3000)) {
            Node.kill();
            Node.waitForFinished(3000);
        }
    }

private:
    QProcess Node;
};

// Follows an address with cookies and redirects, and submits the page's form (its hidden fields,
// which on the test server's pages carry the user code, the confirmation and the XSRF token) until a
// page has none. Returns the last page, or an empty text when a request failed.
class TestBrowser {
public:
    QString Open(const QUrl &start, int maxForms = 4) {
        QString page = Fetch(Manager.get(QNetworkRequest(start)));
        for (int round = 0; round < maxForms && !page.isEmpty(); ++round) {
            static const QRegularExpression form(QStringLiteral("<form[^>]*method=\"post\"[^>]*action=\"([^\"]+)\""));
            static const QRegularExpression hidden(
                QStringLiteral("<input type=\"hidden\" name=\"([^\"]+)\" value=\"([^\"]*)\""));
            const auto action = form.match(page);
            if (!action.hasMatch())
                return page;
            QUrlQuery fields;
            for (auto it = hidden.globalMatch(page); it.hasNext();) {
                const auto field = it.next();
                fields.addQueryItem(field.captured(1), field.captured(2));
            }
            QNetworkRequest request{QUrl(action.captured(1))};
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
            page = Fetch(Manager.post(request, fields.toString(QUrl::FullyEncoded).toUtf8()));
        }
        return page;
    }

private:
    QNetworkAccessManager Manager;

    static QString Fetch(QNetworkReply *reply) {
        ProcessUntil([reply] { return reply->isFinished(); });
        reply->deleteLater();
        if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
            return QString();
        return QString::fromUtf8(reply->readAll());
    }
};

// Runs the event loop until done() holds or ms pass.
inline bool ProcessUntilWithin(int ms, const std::function<bool()> &done) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}
