#include "BenchClients.h"

#include "BenchNet.h"
#include "BenchProcessTree.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const double WarmUpSeconds = 0.3;
const std::size_t ChunkSize = 256 * 1024;

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
} // namespace

int RunBulk(uint16_t port, int streams, bool up, double seconds, pid_t watch) {
    std::vector<int> sockets;
    for (int i = 0; i < streams; ++i) {
        const int fd = BenchNet::ConnectLoopback(port);
        if (fd < 0)
            return 1;
        sockets.push_back(fd);
    }
    std::vector<std::atomic<uint64_t>> moved(static_cast<std::size_t>(streams));
    std::vector<std::thread> workers;
    for (int i = 0; i < streams; ++i) {
        workers.emplace_back([&, i] {
            std::vector<char> chunk(ChunkSize, 'x');
            for (;;) {
                const ssize_t n = up ? send(sockets[i], chunk.data(), chunk.size(), MSG_NOSIGNAL)
                                     : recv(sockets[i], chunk.data(), chunk.size(), 0);
                if (n <= 0)
                    break;
                moved[i] += static_cast<uint64_t>(n);
            }
        });
    }
    auto total = [&] {
        uint64_t sum = 0;
        for (auto &count : moved)
            sum += count;
        return sum;
    };
    Sleep(WarmUpSeconds);
    const uint64_t bytesBefore = total();
    const double cpuBefore = watch > 0 ? BenchProcessTree::CpuSeconds(watch) : 0;
    const double start = BenchNet::Now();
    Sleep(seconds);
    const uint64_t bytes = total() - bytesBefore;
    const double elapsed = BenchNet::Now() - start;
    const double cpu = watch > 0 ? BenchProcessTree::CpuSeconds(watch) - cpuBefore : 0;
    for (int fd : sockets)
        shutdown(fd, SHUT_RDWR);
    for (std::thread &worker : workers)
        worker.join();
    for (int fd : sockets)
        close(fd);
    std::printf("{\"bytes_per_second\": %.0f, \"bytes\": %llu, \"cpu_seconds\": %.3f}\n",
                static_cast<double>(bytes) / elapsed, static_cast<unsigned long long>(bytes), cpu);
    return bytes > 0 ? 0 : 1;
}

int RunLatency(uint16_t port, int count) {
    const int fd = BenchNet::ConnectLoopback(port);
    if (fd < 0)
        return 1;
    BenchNet::SetNoDelay(fd);
    char message[64] = {};
    std::vector<double> microseconds;
    for (int i = -count / 10; i < count; ++i) {
        const double start = BenchNet::Now();
        if (!BenchNet::WriteAll(fd, message, sizeof message))
            return 1;
        std::size_t got = 0;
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
    std::sort(microseconds.begin(), microseconds.end());
    std::printf("{\"median_us\": %.2f, \"p99_us\": %.2f}\n", microseconds[microseconds.size() / 2],
                microseconds[microseconds.size() * 99 / 100]);
    return 0;
}

int RunConnectionRate(uint16_t port, int concurrency, double seconds) {
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    uint64_t completed = 0;
    uint64_t failed = 0;
    auto open = [&] {
        const int fd = BenchNet::ConnectLoopback(port, true);
        if (fd < 0) {
            ++failed;
            return false;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
        return true;
    };
    for (int i = 0; i < concurrency; ++i)
        open();
    const double start = BenchNet::Now();
    double windowStart = 0;
    uint64_t completedBefore = 0;
    epoll_event events[256];
    for (;;) {
        const double now = BenchNet::Now();
        if (windowStart == 0 && now - start >= WarmUpSeconds) {
            windowStart = now;
            completedBefore = completed;
        }
        if (windowStart > 0 && now - windowStart >= seconds)
            break;
        const int ready = epoll_wait(poller, events, 256, 100);
        for (int i = 0; i < ready; ++i) {
            char byte;
            const int fd = events[i].data.fd;
            const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN)
                continue;
            n == 0 ? ++completed : ++failed;
            close(fd);
            open();
        }
    }
    const double elapsed = BenchNet::Now() - windowStart;
    close(poller);
    std::printf("{\"connections_per_second\": %.1f, \"failed\": %llu}\n",
                static_cast<double>(completed - completedBefore) / elapsed, static_cast<unsigned long long>(failed));
    return 0;
}

int RunIdleMemory(int count) {
    uint16_t holdPort = 0;
    const int listener = BenchNet::ListenLoopback(holdPort);
    std::printf("PORT %u\n", holdPort);
    std::fflush(stdout);
    std::string word;
    int forwarderPort = 0;
    pid_t pid = 0;
    if (!(std::cin >> word >> forwarderPort >> pid) || word != "GO")
        return 1;
    std::atomic<int> accepted{0};
    std::atomic<bool> giveUp{false};
    std::vector<int> held;
    std::thread acceptor([&] {
        while (accepted < count && !giveUp) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                held.push_back(fd);
                ++accepted;
            }
        }
    });
    Sleep(0.2);
    const long before = BenchProcessTree::PssKiB(pid);
    std::vector<int> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(BenchNet::ConnectLoopback(static_cast<uint16_t>(forwarderPort)));
    const double deadline = BenchNet::Now() + 30;
    while (accepted < count && BenchNet::Now() < deadline)
        Sleep(0.01);
    Sleep(0.5);
    const long after = BenchProcessTree::PssKiB(pid);
    const bool complete = accepted == count;
    if (!complete) {
        giveUp = true;
        shutdown(listener, SHUT_RDWR);
    }
    acceptor.join();
    for (int fd : clients)
        close(fd);
    for (int fd : held)
        close(fd);
    std::printf("{\"bytes_per_connection\": %.0f, \"complete\": %s}\n",
                static_cast<double>(after - before) * 1024.0 / count, complete ? "true" : "false");
    return complete ? 0 : 1;
}
