#include "PWRelaySystem.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

void PWRelaySystem::RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// splice() into a socket raises SIGPIPE for a peer that has gone; blocked on the relay thread it
// stays pending there and the call fails with EPIPE, as a send with MSG_NOSIGNAL would.
void PWRelaySystem::IgnoreBrokenPipes() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::error_code PWRelaySystem::StartConnect(int socket, const asio::ip::tcp::endpoint &to) {
    if (connect(socket, to.data(), static_cast<socklen_t>(to.size())) == 0)
        return {};
    if (errno != EINPROGRESS)
        return std::error_code(errno, std::system_category());
    // On loopback the handshake has usually run inside connect() already.
    pollfd entry{socket, POLLOUT, 0};
    if (poll(&entry, 1, 0) != 1)
        return asio::error::in_progress;
    if ((entry.revents & (POLLERR | POLLHUP)) == 0)
        return {};
    const std::error_code failed = ConnectResult(socket);
    return failed ? failed : asio::error::connection_refused;
}

std::error_code PWRelaySystem::ConnectResult(int socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return error ? std::error_code(error, std::system_category()) : std::error_code();
}

bool PWRelaySystem::AcceptedSocketsKeepNoDelay() {
    return true;
}

bool PWRelaySystem::IsThisMachine(const asio::ip::address &address) {
    const asio::ip::address plain =
        address.is_v6() && address.to_v6().is_v4_mapped()
            ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()))
            : address;
    if (plain.is_loopback() || plain.is_unspecified())
        return true;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return true; // unknown counts as this machine: a refused delivery beats a relay feeding itself
    bool found = false;
    for (const ifaddrs *item = list; item && !found; item = item->ifa_next) {
        if (!item->ifa_addr)
            continue;
        if (item->ifa_addr->sa_family == AF_INET && plain.is_v4()) {
            const auto *entry = reinterpret_cast<const sockaddr_in *>(item->ifa_addr);
            found = ntohl(entry->sin_addr.s_addr) == plain.to_v4().to_uint();
        } else if (item->ifa_addr->sa_family == AF_INET6 && plain.is_v6()) {
            const auto *entry = reinterpret_cast<const sockaddr_in6 *>(item->ifa_addr);
            found = std::memcmp(entry->sin6_addr.s6_addr, plain.to_v6().to_bytes().data(), 16) == 0;
        }
    }
    freeifaddrs(list);
    return found;
}

void PWRelaySystem::CloseDescriptor(int handle) {
    close(handle);
}

std::string PWRelaySystem::ProgramPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}
