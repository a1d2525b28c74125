/*
 * Socket helpers for relay tests: addresses from text, connecting, listening on kernel-chosen
 * loopback ports, and a port that is bound but refuses. Sending and reading turn a timeout into
 * one fixed deadline and retry non-blocking calls under poll until it passes. TestServer accepts
 * in its own thread and hands each connection to a worker thread that runs the given behaviour,
 * and ExchangeBehaviour and EchoBehaviour are two such behaviours. The rest make seeded data,
 * SHA-256 hex digests, and counts of descriptors and resident memory read from /proc.
 */
#include "RelayTestKit.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace RelayTestKit {

namespace {
// Any colon means IPv6, so "::1" gives an AF_INET6 address and length sizeof(sockaddr_in6); the
// length returned is the one bind and connect need.
sockaddr_storage Address(const std::string &address, uint16_t port, socklen_t &length) {
    sockaddr_storage storage{};
    if (address.find(':') != std::string::npos) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

// Reads back the port the kernel chose after binding port 0.
uint16_t LocalPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length);
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
}

// Clamped at zero because a negative poll timeout would wait without limit.
int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Both a timeout and a poll error give false; any reported event, errors included, gives true and
// leaves the detail to the following recv or send.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    return poll(&entry, 1, Remaining(deadline)) > 0;
}
} // namespace

// Setting -1 after closing makes a second Reset do nothing.
void Fd::Reset() {
    if (Value >= 0)
        close(Value);
    Value = -1;
}

// The receive buffer is set before connecting, while it can still shape the connection's window; a
// failed bind or connect yields an invalid Fd, and a blocking connect waits for the system's own
// timeout.
Fd Connect(const std::string &address, uint16_t port, const std::string &from, int receiveBuffer) {
    socklen_t length = 0;
    const sockaddr_storage to = Address(address, port, length);
    Fd fd(socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return fd;
    if (receiveBuffer > 0)
        SetReceiveBuffer(fd.Get(), receiveBuffer);
    if (!from.empty()) {
        socklen_t fromLength = 0;
        const sockaddr_storage local = Address(from, 0, fromLength);
        if (bind(fd.Get(), reinterpret_cast<const sockaddr *>(&local), fromLength) != 0)
            return Fd();
    }
    if (connect(fd.Get(), reinterpret_cast<const sockaddr *>(&to), length) != 0)
        return Fd();
    return fd;
}

// Binding port 0 lets the kernel pick a free port, which is passed back through port; failure
// throws rather than returning an invalid Fd.
Fd Listen(const std::string &address, uint16_t &port, int backlog) {
    socklen_t length = 0;
    const sockaddr_storage at = Address(address, 0, length);
    Fd fd(socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (bind(fd.Get(), reinterpret_cast<const sockaddr *>(&at), length) != 0 || listen(fd.Get(), backlog) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port = LocalPort(fd.Get());
    return fd;
}

// Bound but never listening, so connections to the port are refused, while the returned Fd keeps
// the port from being taken by anything else; the caller must keep it alive for as long as the
// port is used.
Fd ClosedPort(uint16_t &port) {
    socklen_t length = 0;
    const sockaddr_storage at = Address("127.0.0.1", 0, length);
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (bind(fd.Get(), reinterpret_cast<const sockaddr *>(&at), length) != 0)
        throw std::runtime_error("cannot bind on loopback");
    port = LocalPort(fd.Get());
    return fd;
}

// MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; EAGAIN and EINTR
// only retry, and the result is false on timeout or error even if part was sent.
bool SendAll(int fd, const std::string &data, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return false;
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Stops at the peer's orderly close (eof true), a receive error, or the deadline, and returns
// whatever arrived by then.
std::string ReadAll(int fd, bool &eof, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string data;
    char chunk[65536];
    eof = false;
    while (WaitFor(fd, POLLIN, deadline)) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) {
            eof = true;
            break;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        if (n > 0)
            data.append(chunk, static_cast<std::size_t>(n));
    }
    return data;
}

// Each recv asks for at most the bytes still missing, so nothing past count is consumed; on close,
// error or timeout fewer bytes come back.
std::string ReadExactly(int fd, std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string data;
    char chunk[65536];
    while (data.size() < count && WaitFor(fd, POLLIN, deadline)) {
        const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, count - data.size()), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (n > 0)
            data.append(chunk, static_cast<std::size_t>(n));
    }
    return data;
}

// Incoming data is discarded; true once the peer closes or the socket fails, false if the deadline
// passes first.
bool WaitForEnd(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[65536];
    while (WaitFor(fd, POLLIN, deadline)) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

// Only the sending half closes, so the peer sees end of stream while this side can still read.
void ShutdownWrite(int fd) {
    shutdown(fd, SHUT_WR);
}

void SetReceiveBuffer(int fd, int bytes) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Lingering on with zero time makes the close abort the connection with a reset instead of an
// orderly end.
void CloseWithReset(Fd &fd) {
    linger abort{1, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    fd.Reset();
}

// The same seed always gives the same bytes; each 32-bit word yields four bytes, lowest first, and
// the last word is cut short, so size 6 uses all of one word and two bytes of the next.
std::string RandomBytes(std::size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; i += 4) {
        const uint32_t word = generator();
        for (std::size_t b = 0; b < 4 && i + b < size; ++b)
            data[i + b] = static_cast<char>((word >> (8 * b)) & 0xff);
    }
    return data;
}

// 64 lowercase hex characters.
std::string Sha256(const std::string &data) {
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())),
                                                       QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

// Skips "." and "..", and when the directory cannot be opened the result is -1.
int OpenDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count - 1; // the directory itself
}

// Reads whitespace-separated tokens and skips the rest of each line that does not start with
// "VmRSS:"; 0 when the line is absent.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// The condition is tested before the deadline on each pass, so it is checked at least once even
// with a zero timeout, then again every 5 ms.
bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The acceptor thread starts only in the body, after the listener and behaviour exist.
TestServer::TestServer(Behaviour behaviour, int backlog)
    : Listener(Listen("127.0.0.1", ListenPort, backlog)), Run(std::move(behaviour)) {
    Acceptor = std::thread([this] { AcceptLoop(); });
}

// Stopping ends the accept loop within one 20 ms poll; joining it before taking the lock means no
// worker is added while they are joined, and the destructor then waits for every behaviour to
// return on its own.
TestServer::~TestServer() {
    Stopping = true;
    Acceptor.join();
    std::lock_guard<std::mutex> lock(Lock);
    for (std::thread &worker : Workers)
        worker.join();
}

// While paused, nothing is accepted; new connections wait in the listen backlog.
void TestServer::PauseAccepting() {
    Paused = true;
}
void TestServer::ResumeAccepting() {
    Paused = false;
}

void TestServer::AcceptLoop() {
    while (!Stopping) {
        pollfd entry{Listener.Get(), POLLIN, 0};
        // Paused is tested again after poll so a pause set during the wait does not let one more
        // connection in; sleeping while paused keeps the loop from spinning.
        if (Paused || poll(&entry, 1, 20) <= 0 || Paused) {
            if (Paused)
                std::this_thread::sleep_for(5ms);
            continue;
        }
        Fd connection(accept4(Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.Valid())
            continue;
        // Counts every accepted connection before its worker starts.
        ++AcceptedCount;
        std::lock_guard<std::mutex> lock(Lock);
        // Release hands the descriptor to the worker, which owns and closes it; otherwise the
        // local Fd would close it at the end of this pass.
        Workers.emplace_back([this, fd = connection.Release()] {
            Fd owned(fd);
            Run(owned);
        });
    }
}

// An empty reply means read everything, then half-close; otherwise the reply is sent on a second
// thread while the request is read, so neither side stalls when both send more than the socket
// buffers hold; the callback gets the request's SHA-256, not its bytes.
TestServer::Behaviour ExchangeBehaviour(std::string reply, std::function<void(const std::string &)> received) {
    return [reply = std::move(reply), received = std::move(received)](Fd &connection) {
        std::string request;
        bool eof = false;
        if (reply.empty()) {
            request = ReadAll(connection.Get(), eof);
            ShutdownWrite(connection.Get());
        } else {
            std::thread writer([&] {
                SendAll(connection.Get(), reply);
                ShutdownWrite(connection.Get());
            });
            request = ReadAll(connection.Get(), eof);
            writer.join();
        }
        if (received)
            received(Sha256(request));
    };
}

// Blocking reads; the echo ends when the peer closes, a read fails, or sending back fails.
TestServer::Behaviour EchoBehaviour() {
    return [](Fd &connection) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = recv(connection.Get(), chunk, sizeof chunk, 0);
            if (n <= 0 || !SendAll(connection.Get(), std::string(chunk, static_cast<std::size_t>(n))))
                break;
        }
    };
}

} // namespace RelayTestKit
