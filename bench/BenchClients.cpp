/*
 * Measures a forwarder from the client side. Each Run function opens loopback connections to a
 * port, lets them run through WarmUpSeconds, takes a snapshot of its counters, runs for the
 * measured window and prints the difference as one JSON line. Bulk streams use one blocking thread
 * per socket, each adding to its own atomic byte counter. The rate and exchange clients instead
 * drive epoll loops with non-blocking reads through Turn, replacing each connection as it ends and
 * counting completed and failed ones. The idle-memory run plays both ends: it holds a listener of
 * its own while its clients connect through the forwarder, and it reads the forwarder's memory
 * before and after.
 */
#include "BenchClients.h"

#include "BenchNet.h"
#include "BenchProcessTree.h"
#include "BenchServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {
// Readable data and the peer's end both wake the poller for fd.
void WatchForInput(int poller, int fd) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
}

// Traffic in this first stretch is left out of every measurement, so connection set-up does not
// count.
const double WarmUpSeconds = 0.3;
const std::size_t ChunkSize = 256 * 1024;

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Reads the server's one-line greeting, which is not payload. What came in the same reads after it
// is: its size goes to after. False when the connection ended first or the line is no greeting.
bool ReadGreeting(int fd, std::size_t &after) {
    std::string heard;
    char chunk[4096];
    std::size_t end;
    while ((end = heard.find("\r\n")) == std::string::npos) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        heard.append(chunk, static_cast<std::size_t>(n));
    }
    // Example: reads that gave "220 x\r\nABC" put the line end at 5 in 10 bytes, so after is 10 -
    // 5 - 2 = 3 payload bytes already received.
    after = heard.size() - end - 2;
    // The prefix is checked only once the line is complete, so a connection whose first line is
    // not a greeting reads that whole line before failing.
    return heard.compare(0, 4, "220 ") == 0;
}

// Takes a complete greeting line off the front of what a connection received.
bool StripGreeting(std::string &heard) {
    const std::size_t end = heard.find("\r\n");
    // Both a line end and the "220 " prefix are required; on false, heard is left unchanged.
    if (end == std::string::npos || heard.compare(0, 4, "220 ") != 0)
        return false;
    heard.erase(0, end + 2);
    return true;
}
} // namespace

namespace {
// Streams that each send (up) or receive (down) as fast as they can until stopped.
class BulkStreams {
public:
    // Moved gets one counter per stream here; the workers hold references into it, so it must
    // never grow.
    BulkStreams(uint16_t port, int streams, bool up, bool greeting) : Moved(static_cast<std::size_t>(streams)) {
        for (int i = 0; i < streams; ++i)
            Sockets.push_back(BenchNet::ConnectLoopback(port));
        // All sockets exist before any worker starts, so Sockets no longer reallocates while
        // threads index it. A stream that failed to connect holds -1, and its worker's first recv
        // or send fails, so that worker ends at once.
        for (std::size_t i = 0; i < Sockets.size(); ++i)
            Workers.emplace_back([this, i, up, greeting] { Pump(Sockets[i], up, greeting, Moved[i]); });
    }
    ~BulkStreams() {
        // Shutting every socket down first wakes workers blocked in send or recv so the joins can
        // finish; close waits until after the joins so no descriptor number is freed while a
        // worker still uses it.
        for (int fd : Sockets)
            shutdown(fd, SHUT_RDWR);
        for (std::thread &worker : Workers)
            worker.join();
        for (int fd : Sockets)
            close(fd);
    }
    // True only when every stream connected.
    bool Connected() const { return std::find(Sockets.begin(), Sockets.end(), -1) == Sockets.end(); }
    uint64_t Total() const {
        uint64_t sum = 0;
        for (const auto &count : Moved)
            sum += count;
        return sum;
    }

private:
    static void Pump(int fd, bool up, bool greeting, std::atomic<uint64_t> &moved) {
        std::size_t after = 0;
        if (greeting && !ReadGreeting(fd, after))
            return;
        // Bytes that arrived in the same reads as the greeting are payload and count from the
        // start.
        moved += after;
        std::vector<char> chunk(ChunkSize, 'x');
        for (;;) {
            const ssize_t n =
                up ? send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) : recv(fd, chunk.data(), chunk.size(), 0);
            // Ends on an error or end of stream, which the destructor's shutdown brings about.
            if (n <= 0)
                break;
            moved += static_cast<uint64_t>(n);
        }
    }

    std::vector<int> Sockets;
    std::vector<std::atomic<uint64_t>> Moved;
    std::vector<std::thread> Workers;
};
} // namespace

// Bytes and, when watch names a process, its tree's CPU seconds are sampled at both ends of the
// measured window, so warm-up traffic drops out. Example: 500000000 bytes in 2.0 s prints
// 250000000 per second. Returns 1 when a stream failed to connect or nothing moved.
int RunBulk(uint16_t port, int streams, bool up, bool greeting, double seconds, pid_t watch) {
    BulkStreams bulk(port, streams, up, greeting);
    if (!bulk.Connected())
        return 1;
    Sleep(WarmUpSeconds);
    const uint64_t bytesBefore = bulk.Total();
    const double cpuBefore = watch > 0 ? BenchProcessTree::CpuSeconds(watch) : 0;
    const double start = BenchNet::Now();
    Sleep(seconds);
    const uint64_t bytes = bulk.Total() - bytesBefore;
    const double elapsed = BenchNet::Now() - start;
    const double cpu = watch > 0 ? BenchProcessTree::CpuSeconds(watch) - cpuBefore : 0;
    std::printf("{\"bytes_per_second\": %.0f, \"bytes\": %llu, \"cpu_seconds\": %.3f}\n",
                static_cast<double>(bytes) / elapsed, static_cast<unsigned long long>(bytes), cpu);
    return bytes > 0 ? 0 : 1;
}

int RunLatency(uint16_t port, int count) {
    const int fd = BenchNet::ConnectLoopback(port);
    if (fd < 0)
        return 1;
    // With delay coalescing off, each 64-byte write leaves at once instead of being held back
    // behind unacknowledged data.
    BenchNet::SetNoDelay(fd);
    char message[64] = {};
    std::vector<double> microseconds;
    // Negative i marks warm-up rounds that are timed but not kept: count 20000 runs 2000 of them
    // first, then keeps 20000 samples.
    for (int i = -count / 10; i < count; ++i) {
        const double start = BenchNet::Now();
        if (!BenchNet::WriteAll(fd, message, sizeof message))
            return 1;
        std::size_t got = 0;
        // The echo may come back in pieces; a round ends only when all 64 bytes are back.
        while (got < sizeof message) {
            const ssize_t n = recv(fd, message + got, sizeof message - got, 0);
            if (n <= 0)
                return 1;
            got += static_cast<std::size_t>(n);
        }
        if (i >= 0)
            microseconds.push_back((BenchNet::Now() - start) * 1e6);
    }
    close(fd);
    // After sorting, index size/2 is the median and size*99/100 the 99th percentile: with 20000
    // samples, entries 10000 and 19800.
    std::sort(microseconds.begin(), microseconds.end());
    std::printf("{\"median_us\": %.2f, \"p99_us\": %.2f}\n", microseconds[microseconds.size() / 2],
                microseconds[microseconds.size() * 99 / 100]);
    return 0;
}

namespace {
// Keeps `concurrency` connections open at a time; each one ends when the server's close reaches it.
// A connection counts only when its client got the server's whole greeting before that close: a
// forwarder that closes without reaching the server, or answers in the server's place, fails it.
class RateClient {
public:
    // Connections are non-blocking, so a refused or failed connect shows up later as an epoll
    // event and is judged in Turn.
    RateClient(uint16_t port, int concurrency) : Port(port), Poller(epoll_create1(EPOLL_CLOEXEC)) {
        for (int i = 0; i < concurrency; ++i)
            Open();
    }
    ~RateClient() {
        for (const auto &[fd, heard] : Heard)
            close(fd);
        close(Poller);
    }

    // Waits a little for ends and replaces every connection that ended.
    void Turn() {
        epoll_event events[256];
        // The 100 ms timeout hands control back to the caller's clock check even when nothing
        // happens.
        const int ready = epoll_wait(Poller, events, 256, 100);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            std::string &heard = Heard[fd];
            char said[512];
            ssize_t n;
            // Drains what is available without blocking; EAGAIN means the connection is still
            // open, and it is left for a later event.
            while ((n = recv(fd, said, sizeof said, MSG_DONTWAIT)) > 0)
                heard.append(said, static_cast<std::size_t>(n));
            if (n < 0 && errno == EAGAIN)
                continue;
            // Completed needs an orderly end (recv gave 0) after exactly the greeting; a reset, a
            // partial greeting, or extra or different bytes count as failed.
            n == 0 && heard == BenchGreeting ? ++Completed : ++Failed;
            // The entry goes before close, so a descriptor number the kernel hands out again in
            // Open starts with empty text.
            Heard.erase(fd);
            close(fd);
            Open();
        }
    }

    uint64_t Completed = 0;
    uint64_t Failed = 0;

private:
    void Open() {
        const int fd = BenchNet::ConnectLoopback(Port, true);
        // A connection that could not be created counts as failed, and no replacement is opened
        // for it.
        if (fd < 0) {
            ++Failed;
            return;
        }
        WatchForInput(Poller, fd);
        // An empty entry records the connection so that the destructor closes it.
        Heard[fd];
    }

    uint16_t Port;
    int Poller;
    std::unordered_map<int, std::string> Heard; // what each open connection received so far
};
} // namespace

int RunConnectionRate(uint16_t port, int concurrency, double seconds) {
    RateClient client(port, concurrency);
    const double warm = BenchNet::Now() + WarmUpSeconds;
    while (BenchNet::Now() < warm)
        client.Turn();
    // Counters are copied after warm-up. Example: 30000 completions in a 2.0 s window print
    // 15000.0 per second.
    const uint64_t completed = client.Completed, failed = client.Failed;
    const double start = BenchNet::Now();
    while (BenchNet::Now() - start < seconds)
        client.Turn();
    const double elapsed = BenchNet::Now() - start;
    std::printf("{\"connections_per_second\": %.1f, \"completed\": %llu, \"failed\": %llu}\n",
                static_cast<double>(client.Completed - completed) / elapsed,
                static_cast<unsigned long long>(client.Completed - completed),
                static_cast<unsigned long long>(client.Failed - failed));
    return 0;
}

namespace {
// The destination of the idle connections: takes them on and holds them open.
class Holder {
public:
    // Port is declared before Listener, so it already holds 0 when ListenLoopback runs, and the
    // kernel-chosen port is written back into it; placing the declaration after Listener would
    // break that.
    explicit Holder(int count) : Wanted(count), Listener(BenchNet::ListenLoopback(Port)) {
        Acceptor = std::thread([this] {
            // Runs on its own thread so that the main thread can meanwhile print the port and open
            // clients; Held is touched only here until the destructor has joined.
            while (Accepted < Wanted && !GiveUp) {
                const int fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    Held.push_back(fd);
                    ++Accepted;
                }
            }
        });
    }
    ~Holder() {
        // GiveUp is set before the shutdown so that, once accept4 returns, the loop ends instead
        // of waiting again.
        GiveUp = true;
        shutdown(Listener, SHUT_RDWR);
        Acceptor.join();
        for (int fd : Held)
            close(fd);
        close(Listener);
    }
    bool WaitForAll(double seconds) const {
        const double deadline = BenchNet::Now() + seconds;
        // Polls every 10 ms; false when the deadline passes with connections still missing.
        while (Accepted < Wanted && BenchNet::Now() < deadline)
            Sleep(0.01);
        return Accepted == Wanted;
    }

    uint16_t Port = 0;

private:
    int Wanted;
    int Listener;
    std::atomic<int> Accepted{0};
    std::atomic<bool> GiveUp{false};
    std::vector<int> Held;
    std::thread Acceptor;
};
} // namespace

int RunIdleMemory(int count) {
    Holder holder(count);
    std::printf("PORT %u\n", holder.Port);
    // The reply on standard input depends on this port, so the line is flushed before reading.
    std::fflush(stdout);
    std::string word;
    int forwarderPort = 0;
    pid_t pid = 0;
    // Anything other than "GO <port> <pid>" ends the run with 1.
    if (!(std::cin >> word >> forwarderPort >> pid) || word != "GO")
        return 1;
    Sleep(0.2);
    // The baseline is taken before any client connects, so only what the watched tree gains for
    // these connections is counted.
    const long before = BenchProcessTree::PssKiB(pid);
    std::vector<int> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(BenchNet::ConnectLoopback(static_cast<uint16_t>(forwarderPort)));
    // Up to 30 s for every connection to reach the holder through the forwarder, then 0.5 s more
    // before the second reading.
    const bool complete = holder.WaitForAll(30);
    Sleep(0.5);
    const long after = BenchProcessTree::PssKiB(pid);
    for (int fd : clients)
        close(fd);
    // Example: PSS rising from 10000 to 12000 KiB over 1000 connections prints 2000 * 1024 / 1000
    // = 2048 bytes per connection.
    std::printf("{\"bytes_per_connection\": %.0f, \"complete\": %s}\n",
                static_cast<double>(after - before) * 1024.0 / count, complete ? "true" : "false");
    return complete ? 0 : 1;
}

namespace {
// Keeps `concurrency` exchanges going at a time; each connection is replaced when it ends.
class ExchangeClient {
public:
    ExchangeClient(uint16_t port, int concurrency, std::size_t size, bool greeting)
        : Port(port), Size(size), Greeting(greeting), Poller(epoll_create1(EPOLL_CLOEXEC)) {
        for (int i = 0; i < concurrency; ++i)
            Open();
    }
    ~ExchangeClient() {
        for (const auto &[fd, answer] : Answers)
            close(fd);
        close(Poller);
    }

    // Each ready descriptor goes to Read, which also judges and replaces it once it has ended.
    void Turn() {
        epoll_event events[256];
        const int ready = epoll_wait(Poller, events, 256, 100);
        for (int i = 0; i < ready; ++i)
            Read(events[i].data.fd);
    }

    uint64_t Completed = 0;
    uint64_t Resumed = 0;
    uint64_t Failed = 0;

private:
    void Read(int fd) {
        std::string &answer = Answers[fd];
        char chunk[4096];
        // EAGAIN or EINTR means the connection is still open and waits for its next event; end of
        // stream or any other error settles it.
        for (;;) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                answer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            break;
        }
        // Example with size 64 and greeting: the answer must be the greeting line followed by
        // exactly 64 bytes; the line is stripped and the remaining size is checked. An answer
        // starting with 'R' also counts as resumed.
        if ((!Greeting || StripGreeting(answer)) && answer.size() == Size) {
            ++Completed;
            Resumed += answer[0] == 'R' ? 1 : 0;
        } else {
            ++Failed;
        }
        Answers.erase(fd);
        close(fd);
        Open();
    }

    void Open() {
        const int fd = BenchNet::ConnectLoopback(Port);
        const std::string request(Size, 'q');
        // The connect and the request are blocking, and the socket joins the poller only after all
        // size bytes are sent.
        if (fd < 0 || !BenchNet::WriteAll(fd, request.data(), request.size())) {
            if (fd >= 0)
                close(fd);
            ++Failed;
            return;
        }
        WatchForInput(Poller, fd);
        Answers[fd];
    }

    uint16_t Port;
    std::size_t Size;
    bool Greeting; // each answer starts with the server's greeting line
    int Poller;
    std::map<int, std::string> Answers;
};
} // namespace

int RunExchangeRate(uint16_t port, int concurrency, double seconds, std::size_t size, bool greeting) {
    ExchangeClient client(port, concurrency, size, greeting);
    const double warm = BenchNet::Now() + WarmUpSeconds;
    while (BenchNet::Now() < warm)
        client.Turn();
    // Same warm-up and snapshot scheme as RunConnectionRate; resumed is a subset of completed.
    const uint64_t completed = client.Completed, resumed = client.Resumed, failed = client.Failed;
    const double start = BenchNet::Now();
    while (BenchNet::Now() - start < seconds)
        client.Turn();
    const double elapsed = BenchNet::Now() - start;
    std::printf("{\"connections_per_second\": %.1f, \"completed\": %llu, \"resumed\": %llu, \"failed\": %llu}\n",
                static_cast<double>(client.Completed - completed) / elapsed,
                static_cast<unsigned long long>(client.Completed - completed),
                static_cast<unsigned long long>(client.Resumed - resumed),
                static_cast<unsigned long long>(client.Failed - failed));
    return 0;
}
