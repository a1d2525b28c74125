// portwend-bind: binds the mail port for Portwend, which runs without privileges, and hands the
// listening sockets over. Installed in Portwend's private folder with the one file capability
// cap_net_bind_service; no other privilege, no Qt, nothing read from outside but one descriptor number.
//
//   portwend-bind FD
//
// FD is the caller's end of a Unix socket pair. The helper binds port 25 on 0.0.0.0 (required) and on
// [::1] (where the system has IPv6), listens, and sends one message through FD:
//
//   payload: int32 status   0, or the errno of the failed IPv4 bind
//   SCM_RIGHTS:             the listening sockets, IPv4 first (none when status is not 0)
//
// Exit status: 0 when the sockets went out, 1 when binding failed (reported through FD too), 2 when
// FD is not usable.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {
// The only port this helper ever binds.
constexpr in_port_t MailPort = 25;
constexpr int MaxSockets = 2;
constexpr int ExitBindFailed = 1;
constexpr int ExitUsage = 2;

// A socket listening on the mail port at address, or -1 with errno set.
int ListenAt(const sockaddr *address, socklen_t length, bool v6) {
    const int handle = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return -1;
    const int on = 1;
    if (setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        (!v6 || setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
        bind(handle, address, length) == 0 && listen(handle, SOMAXCONN) == 0)
        return handle;
    const int failure = errno;
    close(handle);
    errno = failure;
    return -1;
}

int ListenAnyIPv4() {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(MailPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    return ListenAt(reinterpret_cast<const sockaddr *>(&any), sizeof any, false);
}

int ListenLoopbackIPv6() {
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_port = htons(MailPort);
    loopback.sin6_addr = in6addr_loopback;
    return ListenAt(reinterpret_cast<const sockaddr *>(&loopback), sizeof loopback, true);
}

bool Send(int channel, int32_t status, const int *sockets, int count) {
    iovec payload{&status, sizeof status};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxSockets)] = {};
    msghdr message{};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr *rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(rights), sockets, sizeof(int) * count);
    }
    return sendmsg(channel, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof status);
}

// The descriptor must be a Unix socket the caller handed over, nothing else.
int ChannelFrom(const char *text) {
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < 3 || number > 1024)
        return -1;
    int domain = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(static_cast<int>(number), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return -1;
    return static_cast<int>(number);
}
} // namespace

int main(int argc, char **argv) {
    const int channel = argc == 2 ? ChannelFrom(argv[1]) : -1;
    if (channel < 0) {
        std::fprintf(stderr, "usage: portwend-bind FD (FD: a Unix socket to send the listening sockets through)\n");
        return ExitUsage;
    }
    int sockets[MaxSockets];
    int count = 0;
    sockets[count] = ListenAnyIPv4();
    if (sockets[count] < 0) {
        const int failure = errno;
        std::fprintf(stderr, "portwend-bind: 0.0.0.0:%d: %s\n", MailPort, std::strerror(failure));
        Send(channel, failure, nullptr, 0);
        return ExitBindFailed;
    }
    ++count;
    sockets[count] = ListenLoopbackIPv6();
    if (sockets[count] >= 0)
        ++count;
    return Send(channel, 0, sockets, count) ? EXIT_SUCCESS : ExitUsage;
}
