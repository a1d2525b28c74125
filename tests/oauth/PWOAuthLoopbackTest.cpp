// The browser sign-in's redirect listener: real sockets on loopback playing the browser, and
// playing other programs on the machine.
#include "PWOAuthLoopback.h"

#include "QtApp.h"
#include "TestEventLoop.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <optional>

namespace {
// The state the listener is told to expect; the request lines below spell it out literally, so the
// two must stay equal.
const QString State = QStringLiteral("s7Xq-state");

// Sends request to the listener and returns the status line of its answer (empty: none).
QByteArray Send(quint16 port, const QByteArray &request) {
    // Answers come back only after the listener closes the connection, so Send waits for that
    // close and then reads everything at once.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A refused connection sets an error, which ends this wait; without the error check, a
    // listener that has stopped would leave the loop waiting for a connection.
    ProcessUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState ||
               socket.error() != QAbstractSocket::UnknownSocketError;
    });
    if (socket.state() != QAbstractSocket::ConnectedState)
        return QByteArray();
    socket.write(request);
    ProcessUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    // The bytes before the first carriage return: an answer "HTTP/1.1 200 OK\r\n..." gives
    // "HTTP/1.1 200 OK", and no answer gives an empty array.
    return socket.readAll().split('\r').value(0);
}
} // namespace

TEST(PWOAuthLoopback, OnlyTheAnswerWithTheRightStateEndsTheSignIn) {
    EnsureQtApp();
    PWOAuthLoopback listener(QStringLiteral("You can close this window."), QStringLiteral("Sign-in failed."));
    ASSERT_TRUE(listener.Listen(State));
    EXPECT_EQ(listener.RedirectUri().host(), QStringLiteral("127.0.0.1"));
    // Listen must have succeeded first; the redirect address carries the port the listener took on
    // 127.0.0.1.
    const auto port = quint16(listener.RedirectUri().port());
    EXPECT_GT(port, 0);
    // Optionals tell whether each signal came at all, not only what it carried.
    std::optional<QString> code, failure;
    QObject::connect(&listener, &PWOAuthLoopback::CodeReceived, [&](const QString &got) { code = got; });
    QObject::connect(&listener, &PWOAuthLoopback::Failed, [&](const QString &got) { failure = got; });

    const struct {
        const char *Case;
        QByteArray Request;
    } ignored[] = {
        {"wrong state", "GET /callback?state=guess&code=c1 HTTP/1.1\r\n\r\n"},
        {"no state", "GET /callback?code=c1 HTTP/1.1\r\n\r\n"},
        {"wrong state with an error", "GET /callback?state=guess&error=access_denied HTTP/1.1\r\n\r\n"},
        {"other path", "GET /other?state=s7Xq-state&code=c1 HTTP/1.1\r\n\r\n"},
        {"other method", "POST /callback?state=s7Xq-state&code=c1 HTTP/1.1\r\n\r\n"},
        {"neither code nor error", "GET /callback?state=s7Xq-state HTTP/1.1\r\n\r\n"},
        {"code and error", "GET /callback?state=s7Xq-state&code=c1&error=x HTTP/1.1\r\n\r\n"},
        {"garbage", "\x16\x03\x01\x02\xfc\x03\x03\r\n"},
        {"bare line feed", "GET /callback?state=s7Xq-state&code=c1 HTTP/1.1\n\n"},
        {"oversized", "GET /callback?state=s7Xq-state&code=" + QByteArray(PWOAuthLoopback::MaxRequestLineBytes, 'c')},
    };
    // Every request here must get 400 and fire neither signal: a mismatched state, a wrong path or
    // method, both or neither of code and error, lines not ended by CR LF, and a request line
    // longer than MaxRequestLineBytes with no end.
    for (const auto &request : ignored)
        EXPECT_EQ(Send(port, request.Request), "HTTP/1.1 400 Bad Request") << request.Case;
    EXPECT_FALSE(code.has_value());
    EXPECT_FALSE(failure.has_value());

    // The code is percent-decoded, and "a%2Bb%2F1" becomes "a+b/1": the '+' stays a plus and is
    // not read as a space.
    EXPECT_EQ(Send(port, "GET /callback?state=s7Xq-state&code=a%2Bb%2F1 HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(code, QStringLiteral("a+b/1"));
    // One answer per sign-in: the listener is gone.
    EXPECT_EQ(Send(port, "GET /callback?state=s7Xq-state&code=again HTTP/1.1\r\n\r\n"), QByteArray());
    EXPECT_EQ(code, QStringLiteral("a+b/1"));
}

TEST(PWOAuthLoopback, ReportsTheServersRefusal) {
    EnsureQtApp();
    PWOAuthLoopback listener(QStringLiteral("done"), QStringLiteral("failed"));
    ASSERT_TRUE(listener.Listen(State));
    const auto port = quint16(listener.RedirectUri().port());
    std::optional<QString> failure;
    QObject::connect(&listener, &PWOAuthLoopback::Failed, [&](const QString &got) { failure = got; });
    // The right state may follow the error. The refusal still gets 400 but ends the sign-in
    // through Failed, and the decoded CR LF after the reason does not reach it.
    EXPECT_EQ(Send(port, "GET /callback?error=access_denied%0d%0a&state=s7Xq-state HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(failure, QStringLiteral("access_denied"));
}
