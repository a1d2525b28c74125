#pragma once
// The test authorization server (provider/server.js, oidc-provider on Node.js) on 127.0.0.1, and a
// small scripted browser that works through its pages as a user would: sign in, allow or deny.
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>

#include "TestEventLoop.h"

#include <optional>

inline const QString TestClientId = QStringLiteral("portwend-test");
inline const QString TestConfidentialClientId = QStringLiteral("portwend-test-confidential");
inline const QString TestBrowserOnlyClientId = QStringLiteral("portwend-test-browser-only");
inline const QString TestClientSecret = QStringLiteral("confidential-test-secret");
inline const QString TestAccount = QStringLiteral("user@example.test");
inline const QString TestPassword = QStringLiteral("test-password");

// How a test wants its server.
struct TestProviderOptions {
    bool DeviceFlow = true;
    int AccessTokenSeconds = 3600;
};

class TestAuthorizationServer {
public:
    QUrl Issuer;        // empty when it did not start
    QString SkipReason; // why, when it did not

    explicit TestAuthorizationServer(const TestProviderOptions &options = {}) {
        const QString folder = QStringLiteral(PORTWEND_SOURCE_DIR "/tests/oauth/provider");
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
            SkipReason = QStringLiteral("node (package nodejs) is missing");
            return;
        }
        if (!QFile::exists(folder + QStringLiteral("/node_modules/oidc-provider/package.json"))) {
            SkipReason = QStringLiteral("oidc-provider is not installed in tests/oauth/provider (make test-provider)");
            return;
        }
        QStringList arguments{QStringLiteral("server.js"),
                              QStringLiteral("--access-token-ttl=%1").arg(options.AccessTokenSeconds),
                              QStringLiteral("--client-secret=") + TestClientSecret};
        if (!options.DeviceFlow)
            arguments << QStringLiteral("--no-device-flow");
        Node.setWorkingDirectory(folder);
        // Its complaints go to the test's output, where a failing test shows them.
        Node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Node.start(QStringLiteral("node"), arguments);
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

// What the user types and chooses on the provider's pages.
struct TestUser {
    QString Login = TestAccount;
    QString Password = TestPassword;
    QString UserCode;  // typed where a page asks for the device code
    bool Allow = true; // "Allow" on the consent page (and "Continue" for a device), else "Deny"/"Abort"
};

// A user at a browser: opens an address (cookies, redirects), fills in the form the page shows (the
// account name, the password, the device code; hidden fields as they are) and submits it, choosing
// "Allow" or "Deny" where a page offers both, until a page has no form. Returns the last page, also
// when it came with an error status (the loopback's failed page); empty when a request failed.
class TestBrowser {
public:
    QString Open(const QUrl &start, const TestUser &user = {}, int maxForms = 8) {
        QUrl at = start;
        QString page = Fetch(Manager.get(QNetworkRequest(start)), at);
        for (int round = 0; round < maxForms && !page.isEmpty(); ++round) {
            const auto form = ChooseForm(page, user.Allow);
            if (!form)
                return page;
            QUrlQuery fields;
            for (const auto &[name, value] : form->Fields)
                fields.addQueryItem(name, Filled(name, value, user));
            // The device confirmation page aborts with a named button outside its form.
            if (!user.Allow && page.contains(QStringLiteral("name=\"abort\"")))
                fields.addQueryItem(QStringLiteral("abort"), QStringLiteral("yes"));
            QNetworkRequest request{at.resolved(QUrl(form->Action))};
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
            QByteArray body = fields.toString(QUrl::FullyEncoded).toUtf8();
            body.replace('+', "%2B"); // a form's '+' is a space; a literal one must be escaped
            page = Fetch(Manager.post(request, body), at);
        }
        return page;
    }

private:
    struct Form {
        QString Action;
        QList<std::pair<QString, QString>> Fields;
    };
    QNetworkAccessManager Manager;

    static QString Unescaped(QString text) {
        static const QRegularExpression numeric(QStringLiteral("&#(\\d+);"));
        for (auto match = numeric.match(text); match.hasMatch(); match = numeric.match(text))
            text.replace(match.captured(0), QChar(match.captured(1).toInt()));
        return text.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    }

    static QString Filled(const QString &name, const QString &value, const TestUser &user) {
        if (name == QLatin1String("login"))
            return user.Login;
        if (name == QLatin1String("password"))
            return user.Password;
        if (name == QLatin1String("user_code") && value.isEmpty())
            return user.UserCode;
        return value;
    }

    // The page's forms that post; of two, the one the user's choice submits (its action names it).
    static std::optional<Form> ChooseForm(const QString &page, bool allow) {
        static const QRegularExpression formPattern(QStringLiteral("<form([^>]*)>(.*?)</form>"),
                                                    QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression input(QStringLiteral("<input([^>]*)>"));
        QList<Form> forms;
        for (auto it = formPattern.globalMatch(page); it.hasNext();) {
            const auto match = it.next();
            const auto attributes = Attributes(match.captured(1));
            if (attributes.value(QStringLiteral("method")).compare(QLatin1String("post"), Qt::CaseInsensitive) != 0)
                continue;
            Form form{attributes.value(QStringLiteral("action")), {}};
            for (auto fields = input.globalMatch(match.captured(2)); fields.hasNext();) {
                const auto field = Attributes(fields.next().captured(1));
                if (field.contains(QStringLiteral("name")))
                    form.Fields.append({field.value(QStringLiteral("name")), field.value(QStringLiteral("value"))});
            }
            forms.append(form);
        }
        if (forms.size() < 2)
            return forms.isEmpty() ? std::nullopt : std::optional<Form>(forms.first());
        const QString wanted = allow ? QStringLiteral("/confirm") : QStringLiteral("/abort");
        for (const Form &form : forms)
            if (form.Action.endsWith(wanted))
                return form;
        return forms.first();
    }

    static QHash<QString, QString> Attributes(const QString &tag) {
        static const QRegularExpression attribute(QStringLiteral("([\\w-]+)=\"([^\"]*)\""));
        QHash<QString, QString> attributes;
        for (auto it = attribute.globalMatch(tag); it.hasNext();) {
            const auto match = it.next();
            attributes.insert(match.captured(1).toLower(), Unescaped(match.captured(2)));
        }
        return attributes;
    }

    // The page's text; at: where it ended up after redirects (the base of its relative links).
    static QString Fetch(QNetworkReply *reply, QUrl &at) {
        ProcessUntil([reply] { return reply->isFinished(); });
        reply->deleteLater();
        if (!reply->isFinished() || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return QString();
        at = reply->url();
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
