#include "PWPeerOwner.h"

#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {
// One exact lookup: the kernel's request and its one answer.
//
//   request  nlmsghdr (SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST) | inet_diag_req_v2 (family, TCP, every
//            state, id = the peer's socket: source = peer, destination = local)
//   answer   nlmsghdr (SOCK_DIAG_BY_FAMILY) | inet_diag_msg (idiag_uid)  or  nlmsghdr (NLMSG_ERROR)
struct DiagRequest {
    nlmsghdr Header;
    inet_diag_req_v2 Body;
};

const std::size_t PasswordBufferSize = 16384;

void CopyAddress(const asio::ip::address &address, __be32 (&to)[4]) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(to, bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(to, bytes.data(), bytes.size());
    }
}

// The thread's socket-diagnostics socket, opened at its first lookup and kept, so that a lookup is one
// request and one answer. Each request carries the next sequence number and only its own answer is
// taken; a socket that failed, or whose answer did not come, is closed, and the next lookup opens a
// fresh one rather than read an answer meant for an earlier request.
class DiagSocket {
public:
    DiagSocket() = default;
    DiagSocket(const DiagSocket &) = delete;
    DiagSocket &operator=(const DiagSocket &) = delete;
    ~DiagSocket() { Reset(); }

    // The open socket, or -1 when the system refuses one.
    int Get() {
        if (Handle < 0)
            Handle = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        return Handle;
    }
    uint32_t NextSequence() { return ++Sequence; }
    void Reset() {
        if (Handle >= 0)
            ::close(Handle);
        Handle = -1;
    }

private:
    int Handle = -1;
    uint32_t Sequence = 0;
};

thread_local DiagSocket ThreadDiag;

// How the one answer to a request went: the kernel gave it (with an owner or without one), or the
// socket is out of step and must not be used again.
enum class Reply { Answered, Broken };

class KernelPeerOwner : public PWPeerOwner {
public:
    std::optional<uint32_t> Owner(const asio::ip::tcp::endpoint &local,
                                  const asio::ip::tcp::endpoint &peer) const override {
        DiagSocket &diag = ThreadDiag;
        const int handle = diag.Get();
        if (handle < 0)
            return std::nullopt;
        const uint32_t sequence = diag.NextSequence();
        std::optional<uint32_t> owner;
        if (!Ask(handle, sequence, local, peer) || Answer(handle, sequence, owner) == Reply::Broken)
            diag.Reset();
        return owner;
    }

private:
    static bool Ask(int diag, uint32_t sequence, const asio::ip::tcp::endpoint &local,
                    const asio::ip::tcp::endpoint &peer) {
        DiagRequest request{};
        request.Header.nlmsg_len = sizeof request;
        request.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        request.Header.nlmsg_flags = NLM_F_REQUEST;
        request.Header.nlmsg_seq = sequence;
        request.Body.sdiag_family = peer.address().is_v4() ? AF_INET : AF_INET6;
        request.Body.sdiag_protocol = IPPROTO_TCP;
        request.Body.idiag_states = ~0u;
        request.Body.id.idiag_sport = htons(peer.port());
        request.Body.id.idiag_dport = htons(local.port());
        CopyAddress(peer.address(), request.Body.id.idiag_src);
        CopyAddress(local.address(), request.Body.id.idiag_dst);
        request.Body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        request.Body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return ::sendto(diag, &request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&kernel),
                        sizeof kernel) == ssize_t(sizeof request);
    }

    static Reply Answer(int diag, uint32_t sequence, std::optional<uint32_t> &owner) {
        alignas(nlmsghdr) char buffer[8192];
        // The kernel answers within the request: the answer is there, or there is none.
        const ssize_t got = ::recv(diag, buffer, sizeof buffer, MSG_DONTWAIT);
        const auto *header = reinterpret_cast<const nlmsghdr *>(buffer);
        if (got < 0 || !NLMSG_OK(header, std::size_t(got)) || header->nlmsg_seq != sequence)
            return Reply::Broken;
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return header->nlmsg_type == NLMSG_ERROR ? Reply::Answered : Reply::Broken; // no such socket
        const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
        // A socket no process holds any more (closed, or in TIME-WAIT) has no owner to tell: the kernel
        // reports root for some of them.
        if (found->idiag_inode != 0)
            owner = found->idiag_uid;
        return Reply::Answered;
    }
};
} // namespace

std::unique_ptr<PWPeerOwner> PWPeerOwner::System() {
    return std::make_unique<KernelPeerOwner>();
}

uint32_t PWPeerOwner::ThisUser() {
    return ::geteuid();
}

std::string PWPeerOwner::UserName(uint32_t uid) {
    std::vector<char> buffer(PasswordBufferSize);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::string();
    return found->pw_name;
}
