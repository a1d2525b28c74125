#pragma once
// Real loopback sockets, small servers and a recording set of relay services for the relay tests.
#include "PWRelayEngine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RelayTestKit {

using namespace std::chrono_literals;

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : Value(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd &&other) noexcept : Value(other.Release()) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            Reset();
            Value = other.Release();
        }
        return *this;
    }
    int Get() const { return Value; }
    bool Valid() const { return Value >= 0; }
    int Release() {
        const int fd = Value;
        Value = -1;
        return fd;
    }
    void Reset();

private:
    int Value = -1;
};

// A TCP connection to address:port, optionally from a given local address and with a given receive
// buffer; invalid on failure.
Fd Connect(const std::string &address, uint16_t port, const std::string &from = "", int receiveBuffer = 0);
// A listening socket on address:0 (backlog as given); port returned through port.
Fd Listen(const std::string &address, uint16_t &port, int backlog = 64);
// A port that nothing listens on: bound, not listening, so a connect to it is refused at once.
Fd ClosedPort(uint16_t &port);

bool SendAll(int fd, const std::string &data, std::chrono::milliseconds timeout = 20s);
// Reads until end-of-stream, an error or the timeout. eof tells whether end-of-stream was seen.
std::string ReadAll(int fd, bool &eof, std::chrono::milliseconds timeout = 20s);
// Reads exactly count bytes (less on end-of-stream, error or timeout).
std::string ReadExactly(int fd, std::size_t count, std::chrono::milliseconds timeout = 20s);
// Whether the peer ended (end-of-stream or reset) within timeout; pending bytes are discarded.
bool WaitForEnd(int fd, std::chrono::milliseconds timeout);
void ShutdownWrite(int fd);
void SetReceiveBuffer(int fd, int bytes);
// Closes with a reset instead of an orderly end.
void CloseWithReset(Fd &fd);

std::string RandomBytes(std::size_t size, uint32_t seed);
std::string Sha256(const std::string &data);
int OpenDescriptors();
long ResidentKiB();
bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 10s);

// A server on 127.0.0.1:0 that runs Behaviour for each accepted connection on a thread of its own.
class TestServer {
public:
    using Behaviour = std::function<void(Fd &connection)>;
    explicit TestServer(Behaviour behaviour, int backlog = 64);
    ~TestServer();
    uint16_t Port() const { return ListenPort; }
    int Accepted() const { return AcceptedCount; }
    // Stops accepting (the listening socket stays open, so clients queue in the backlog).
    void PauseAccepting();
    void ResumeAccepting();

private:
    void AcceptLoop();

    uint16_t ListenPort = 0; // before Listener, which sets it
    Fd Listener;
    Behaviour Run;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Paused{false};
    std::atomic<int> AcceptedCount{0};
    std::mutex Lock;
    std::vector<std::thread> Workers;
    std::thread Acceptor;
};

// Reads everything the client sends and, at the same time, sends reply; then closes. A server with
// nothing to say closes only after the client has finished: one that closed first, without a word,
// would be a server that never answered, which the relay reports to the client.
// The SHA-256 of what it received goes to received (when given).
TestServer::Behaviour ExchangeBehaviour(std::string reply, std::function<void(const std::string &)> received = {});
// Echoes every byte until end-of-stream.
TestServer::Behaviour EchoBehaviour();

// The relay services of the tests: English texts, log lines and icon events kept in memory.
class Recorder {
public:
    Recorder();
    PWRelayServices Services();
    std::vector<std::string> Lines() const;
    std::vector<std::string> IconEvents() const;
    bool WaitForLines(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    std::size_t CountLines(const std::string &line) const;
    // The next Translate of key throws this message once.
    void FailNextTranslate(const std::string &key, const std::string &message);
    // Texts the catalogue lacks (Translate gives "").
    void Forget(const std::string &key);

    static std::string English(const std::string &key);

private:
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    std::vector<std::string> LogLines;
    std::vector<std::string> Icons;
    std::map<std::string, std::string> Failures;
    std::vector<std::string> Forgotten;
};

// An engine listening on a free port, with the recorder's services.
struct RunningRelay {
    explicit RunningRelay(Recorder &recorder, PWRelayOptions options = {});
    ~RunningRelay();
    PWRelayEngine Engine;
    uint16_t Port = 0;
};

// One full-duplex exchange through port: sends request and half-closes while reading the reply.
// True when the reply came back whole, then end-of-stream; its SHA-256 goes to replyHash.
bool Exchange(uint16_t port, const std::string &request, std::string &replyHash,
              std::chrono::milliseconds timeout = 30s);

} // namespace RelayTestKit
