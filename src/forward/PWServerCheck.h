#pragma once
#include "PWUpstreamSecurity.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A server as the relay reaches it.
struct PWServerTarget {
    std::string Host; // empty: no server
    uint16_t Port = 0;
    PWUpstreamSecurity Security = PWUpstreamSecurity::Relay;

    bool operator==(const PWServerTarget &) const = default;
};

// What one server check found.
struct PWServerCheckResult {
    enum class Outcome {
        Reachable,       // connected; with STARTTLS/TLS also a verified handshake
        NameNotFound,    // the server's name did not resolve
        PortRefused,     // every address refused the connection
        PortSilent,      // no address answered in time
        PortUnreachable, // no route to the server's addresses
        SecureFailed,    // connected, but no secure connection came about (Key, Detail)
        Cancelled,
    };
    Outcome Result = Outcome::Cancelled;
    const char *Key = ""; // SecureFailed: the relay's message key for the reason
    std::string Detail;   // the system's or the server's wording, where there is one

    // The server's port could not be reached from here: what a network that blocks it looks like.
    bool PortBlocked() const {
        return Result == Outcome::PortRefused || Result == Outcome::PortSilent || Result == Outcome::PortUnreachable;
    }
};

// Tries once whether the server can be reached from this network the way the relay would reach it:
// a TCP connection to host:port, and where the profile asks for it, the greeting, STARTTLS and a
// verified TLS handshake (the same rules as the relay's secure links); then it says goodbye. It sends
// no mail and nothing of the user's.
//
// Run blocks: it belongs on a worker thread. Cancel, from any other thread, ends it at once: every
// wait also watches for it, and a name lookup still running is abandoned rather than waited for.
class PWServerCheck {
public:
    PWServerCheck(PWServerTarget target, std::chrono::milliseconds wait);
    ~PWServerCheck();
    PWServerCheck(const PWServerCheck &) = delete;
    PWServerCheck &operator=(const PWServerCheck &) = delete;

    PWServerCheckResult Run();
    void Cancel();

private:
    class Session;
    PWServerCheckResult TryAddresses(const std::vector<asio::ip::tcp::endpoint> &addresses,
                                     std::chrono::steady_clock::time_point deadline);

    PWServerTarget Target;
    std::chrono::milliseconds Limit;
    asio::io_context LookupIo; // the name lookup's answer comes back through it
    int CancelSignal = -1;     // an eventfd every wait watches
    std::atomic<bool> Cancelled{false};
};
