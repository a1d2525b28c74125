#pragma once
// Small blocking socket helpers for the benchmark's own clients and servers.
#include <cstdint>
#include <string>

namespace BenchNet {
int ListenLoopback(uint16_t &port, int backlog = 4096);
// A connected TCP socket to 127.0.0.1:port, or -1.
int ConnectLoopback(uint16_t port, bool nonBlocking = false);
bool WriteAll(int fd, const char *data, std::size_t size);
void SetNoDelay(int fd);
double Now(); // seconds, monotonic
} // namespace BenchNet
