/*
 * The constructor binds a kernel-chosen loopback port, makes an eventfd as the stop signal and
 * starts the acceptor thread. Each accepted connection gets a worker thread running Serve, which
 * reads the head, records the request, calls the handler and writes the answer. The handler
 * therefore runs on worker threads, possibly several at once. The destructor writes the eventfd
 * once, which wakes the acceptor and every waiting worker, then joins them all; stalled answers
 * end only then.
 */
#pragma once
// A small scripted HTTP/1.1 server on 127.0.0.1 (port 0), on its own threads, so it answers while the
// test's main thread waits inside a request. Each request goes to a handler that chooses the answer;
// every request is recorded (request line and headers) for the test to inspect. One request per
// connection ("Connection: close"). It can also play a stalled server that accepts and never answers.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct TestHttpRequest {
    QByteArray Method;
    QByteArray Target; // as sent: a path, or an absolute URL when sent to a proxy
    QList<QPair<QByteArray, QByteArray>> Headers;

    // Names compare case-insensitively and the first match wins; an absent header and an empty
    // value both give an empty array.
    QByteArray Header(const QByteArray &name) const {
        for (const auto &[key, value] : Headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return QByteArray();
    }
};

struct TestHttpResponse {
    int Status = 200;
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
    bool Stall = false; // accept, read the request, never answer
    int DelayMs = 0;    // answer after this long

    static TestHttpResponse Text(int status, const QByteArray &body) { return {status, body, {}, false, 0}; }
    static TestHttpResponse Redirect(const QByteArray &location) {
        return {302, "moved", {{"Location", location}}, false, 0};
    }
};

class TestHttpServer {
public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest &)>;

    explicit TestHttpServer(Handler handler) : Respond(std::move(handler)) {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // sin_port stays 0 from the zero initialisation, so the kernel picks a free port, which
        // getsockname then reads back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(Listener, 64);
        socklen_t length = sizeof address;
        ::getsockname(Listener, reinterpret_cast<sockaddr *>(&address), &length);
        ListenPort = ntohs(address.sin_port);
        // Nothing ever reads the eventfd, so after the destructor's write it stays readable, and
        // every poll on it, in the acceptor and in each worker, sees the stop.
        StopEvent = ::eventfd(0, EFD_CLOEXEC);
        Acceptor = std::thread([this] { AcceptLoop(); });
    }

    ~TestHttpServer() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(StopEvent, &one, sizeof one);
        Acceptor.join();
        for (auto &worker : Workers)
            worker.join();
        ::close(Listener);
        ::close(StopEvent);
    }

    quint16 Port() const { return ListenPort; }
    QString HostPort() const { return QStringLiteral("127.0.0.1:%1").arg(ListenPort); }
    QString Url(const QString &path) const { return QStringLiteral("http://") + HostPort() + path; }

    std::vector<TestHttpRequest> Requests() const {
        std::lock_guard guard(Lock);
        return Recorded;
    }
    int Connections() const { return Accepted.load(); }

private:
    void AcceptLoop() {
        pollfd watched[2] = {{Listener, POLLIN, 0}, {StopEvent, POLLIN, 0}};
        // Ends when poll fails or the stop event is readable; a pending connection alone keeps the
        // loop accepting.
        while (::poll(watched, 2, -1) >= 0 && !(watched[1].revents & POLLIN)) {
            const int connection = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            ++Accepted;
            // Only this thread touches Workers, and the destructor joins them after joining the
            // acceptor, so no lock is needed.
            Workers.emplace_back([this, connection] { Serve(connection); });
        }
    }

    // Waits up to ms for the stop event (negative: until it comes); true when the server stops.
    bool WaitForStop(int ms) const {
        pollfd stop{StopEvent, POLLIN, 0};
        return ::poll(&stop, 1, ms) > 0;
    }

    // Lines are split at '\n' only, so trimmed removes the trailing '\r'. "GET /a HTTP/1.1" gives
    // Method "GET" and Target "/a"; header lines with no colon or a leading colon are skipped.
    static bool ParseRequest(const QByteArray &head, TestHttpRequest &request) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 2)
            return false;
        request.Method = first[0];
        request.Target = first[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.Headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        return true;
    }

    void Serve(int connection) {
        QByteArray head;
        char buffer[4096];
        // Reading stops at the blank line, past 64 KiB, after 10 s of silence, when the peer
        // closes or on the stop event; any body bytes after the head are never used.
        while (!head.contains("\r\n\r\n") && head.size() < 65536) {
            pollfd watched[2] = {{connection, POLLIN, 0}, {StopEvent, POLLIN, 0}};
            if (::poll(watched, 2, 10000) <= 0 || (watched[1].revents & POLLIN))
                break;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            head.append(buffer, got);
        }
        TestHttpRequest request;
        if (ParseRequest(head.left(head.indexOf("\r\n\r\n")), request)) {
            {
                std::lock_guard guard(Lock);
                Recorded.push_back(request);
            }
            // The handler runs outside the lock, so a slow handler does not hold up Requests().
            Answer(connection, Respond(request));
        }
        ::close(connection);
    }

    void Answer(int connection, const TestHttpResponse &response) {
        if (response.Stall) {
            // The connection stays open until the destructor's stop event; Serve closes it only
            // after this returns.
            WaitForStop(-1);
            return;
        }
        // When the stop arrives during the delay, nothing is sent.
        if (response.DelayMs > 0 && WaitForStop(response.DelayMs))
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.Status) + " Test\r\n";
        for (const auto &[key, value] : response.Headers)
            out += key + ": " + value + "\r\n";
        // Content-Length comes from the body, and "Connection: close" matches the one request per
        // connection.
        out += "Content-Length: " + QByteArray::number(response.Body.size()) + "\r\nConnection: close\r\n\r\n";
        out += response.Body;
        for (qsizetype sent = 0; sent < out.size();) {
            const ssize_t done = ::send(connection, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
            if (done <= 0)
                break;
            sent += done;
        }
        ::shutdown(connection, SHUT_WR);
        char drain[512];
        pollfd readable{connection, POLLIN, 0};
        while (::poll(&readable, 1, 2000) > 0 && ::recv(connection, drain, sizeof drain, 0) > 0) {
        }
    }

    Handler Respond;
    int Listener = -1;
    int StopEvent = -1;
    quint16 ListenPort = 0;
    std::thread Acceptor;
    std::vector<std::thread> Workers; // touched by the acceptor only, joined after it ends
    std::atomic<int> Accepted{0};
    // Mutable so that the const Requests() can lock it.
    mutable std::mutex Lock;
    std::vector<TestHttpRequest> Recorded;
};
