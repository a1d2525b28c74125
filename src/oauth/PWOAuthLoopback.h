#pragma once
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// The redirect target of a browser sign-in (RFC 8252 section 7.3): a listener on 127.0.0.1 at a port
// the system picks, waiting for the one request that carries the answer. It reads only the request
// line, bounded, and answers every request with a small page; requests that are not the answer (wrong
// path, wrong or missing state, anything malformed or too long) get 400 and change nothing, so another
// program on this machine cannot end or steer the sign-in. The answer with the right state ends it:
// CodeReceived, or Failed with the server's error code; the listener then closes.
class PWOAuthLoopback : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxRequestLineBytes = 8192;
    static constexpr int RequestTimeoutMs = 10000; // one connection's time to send its request line

    // donePage / failedPage: the texts the browser shows (the user's language), plain text.
    PWOAuthLoopback(QString donePage, QString failedPage, QObject *parent = nullptr);

    // Starts listening for the answer to a sign-in with this state. False when no port could be had.
    bool Listen(const QString &expectedState);
    // http://127.0.0.1:PORT/callback from Listen on, also after the answer closed the listener (the
    // code exchange names it again).
    QUrl RedirectUri() const;
    void Close();

signals:
    void CodeReceived(const QString &code);
    void Failed(const QString &errorCode);

private:
    QTcpServer Server;
    QString State;
    QUrl Redirect;
    QString DonePage;
    QString FailedPage;
    bool Finished = false;

    void Accept();
    void Read(QTcpSocket *socket);
    void Answer(QTcpSocket *socket, int status, const QString &text);
};
