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

class FileDescriptor {
public:
    explicit FileDescriptor(int handle) : Handle(handle) {}
    ~FileDescriptor() {
        if (Handle >= 0)
            ::close(Handle);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int Get() const { return Handle; }

private:
    int Handle;
};

class KernelPeerOwner : public PWPeerOwner {
public:
    std::optional<uint32_t> Owner(const asio::ip::tcp::endpoint &local,
                                  const asio::ip::tcp::endpoint &peer) const override {
        const FileDescriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        if (diag.Get() < 0 || !Ask(diag.Get(), local, peer))
            return std::nullopt;
        return Answer(diag.Get());
    }

private:
    static bool Ask(int diag, const asio::ip::tcp::endpoint &local, const asio::ip::tcp::endpoint &peer) {
        DiagRequest request{};
        request.Header.nlmsg_len = sizeof request;
        request.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        request.Header.nlmsg_flags = NLM_F_REQUEST;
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

    static std::optional<uint32_t> Answer(int diag) {
        alignas(nlmsghdr) char buffer[8192];
        // The kernel answers within the request: the answer is there, or there is none.
        const ssize_t got = ::recv(diag, buffer, sizeof buffer, MSG_DONTWAIT);
        const auto *header = reinterpret_cast<const nlmsghdr *>(buffer);
        if (got < 0 || !NLMSG_OK(header, std::size_t(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
        // A socket no process holds any more (closed, or in TIME-WAIT) has no owner to tell: the kernel
        // reports root for some of them.
        if (found->idiag_inode == 0)
            return std::nullopt;
        return found->idiag_uid;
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
