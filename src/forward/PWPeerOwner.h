#pragma once
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Who owns the other end of a connection made on this machine, as the kernel reports it. Production
// has one source, the kernel's socket diagnostics; tests hand the relay their own.
class PWPeerOwner {
public:
    virtual ~PWPeerOwner() = default;

    // The user id owning the connected socket at `peer` whose other end is `local` (both addresses of
    // this machine). Nothing when the kernel cannot tell: the socket has gone, or the system has no
    // socket diagnostics. Any thread; waits on nothing but the kernel. The system source keeps one
    // kernel socket open per calling thread for the lookups that follow, until the thread ends.
    virtual std::optional<uint32_t> Owner(const asio::ip::tcp::endpoint &local,
                                          const asio::ip::tcp::endpoint &peer) const = 0;

    // The source that asks the kernel (NETLINK_SOCK_DIAG on Linux).
    static std::unique_ptr<PWPeerOwner> System();
    // The user this program runs as.
    static uint32_t ThisUser();
    // A user's login name; empty when it has none. May wait on the system's user database (a network
    // directory, even): never call it on the relay thread.
    static std::string UserName(uint32_t uid);
};
