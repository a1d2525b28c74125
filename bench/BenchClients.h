#pragma once
// The benchmark's clients. Each prints one JSON object on standard output.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Bytes per second over `seconds` after a short warm-up, streams at once, "up" (client to server)
// or "down"; with watch > 0 also the CPU seconds that process tree used in the same window. With
// greeting, each stream first reads the server's greeting line, which does not count as payload.
int RunBulk(uint16_t port, int streams, bool up, bool greeting, double seconds, pid_t watch);
// 64-byte round trips, one at a time: median and 99th percentile in microseconds.
int RunLatency(uint16_t port, int count);
// Connections per second, `concurrency` at a time, each ended by the server closing first; only those
// that got the server's greeting count, the others are reported as failed.
int RunConnectionRate(uint16_t port, int concurrency, double seconds);
// Exchanges per second, `concurrency` at a time: each connection sends `size` bytes, reads `size` bytes
// back and ends when the server closes. Also counts the answers whose first byte is 'R' (the server
// saw a resumed TLS session). With greeting, the answer follows the server's greeting line.
int RunExchangeRate(uint16_t port, int concurrency, double seconds, std::size_t size, bool greeting);
// Memory of the watched process tree per idle connection: prints "PORT <n>" for a destination it
// serves itself, waits for "GO <forwarder port> <pid>" on standard input, then opens count
// connections through the forwarder and holds them.
int RunIdleMemory(int count);
