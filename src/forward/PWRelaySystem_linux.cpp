#include "PWRelaySystem.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A relay's mark is a name in the abstract socket namespace: seen by every user, tied to the network
// namespace as the listening ports themselves are, gone when its process ends, and no file anyone
// could plant or remove. The mark says nothing but "this port is a relay".
socklen_t RelayPortName(uint16_t port, sockaddr_un &name) {
    name = {};
    name.sun_family = AF_UNIX;
    const std::string text = "portwend-relay-port-" + std::to_string(port);
    std::memcpy(name.sun_path + 1, text.data(), text.size()); // sun_path[0] == 0: abstract
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
}

// In Asio's category, which its own error values (would_block, ...) compare equal with.
std::error_code LastError() {
    return std::error_code(errno, asio::error::get_system_category());
}

// Asio learns that a socket is non-blocking only from its own ioctl, and takes every descriptor it is
// handed as one that may be shared, which costs an extra deregistration when it closes. A socket
// made here, non-blocking from its first call and held nowhere else, is marked as what it is. (The
// member is reached the one lawful way for a protected member: a pointer to it, named through a
// derived class.)
struct SocketState : asio::ip::tcp::socket {
    static void MarkOwnNonBlocking(asio::ip::tcp::socket &socket) {
        namespace ops = asio::detail::socket_ops;
        auto &state = (socket.*&SocketState::impl_).get_implementation().state_;
        state = static_cast<ops::state_type>((state | ops::non_blocking) & ~ops::possible_dup);
    }
};

// socket takes handle over, or closes it.
void Adopt(asio::ip::tcp::socket &socket, const asio::ip::tcp &protocol, int handle, std::error_code &ec) {
    socket.assign(protocol, handle, ec);
    if (ec)
        close(handle);
    else
        SocketState::MarkOwnNonBlocking(socket);
}

// The thread's socket for asking whether a relay's mark exists, opened at its first question and kept.
class MarkProbe {
public:
    MarkProbe() = default;
    MarkProbe(const MarkProbe &) = delete;
    MarkProbe &operator=(const MarkProbe &) = delete;
    ~MarkProbe() { Reset(); }
    int Get() {
        if (Handle < 0)
            Handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return Handle;
    }
    void Reset() {
        if (Handle >= 0)
            close(Handle);
        Handle = -1;
    }

private:
    int Handle = -1;
};

thread_local MarkProbe ThreadMarkProbe;

// Binds the port's name; the descriptor, or -1 with errno.
int BindRelayPortName(uint16_t port) {
    const int handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return -1;
    sockaddr_un name;
    const socklen_t length = RelayPortName(port, name);
    if (bind(handle, reinterpret_cast<const sockaddr *>(&name), length) == 0)
        return handle;
    const int error = errno;
    close(handle);
    errno = error;
    return -1;
}
} // namespace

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

void PWRelaySystem::OpenSocket(asio::ip::tcp::socket &socket, const asio::ip::tcp &protocol, std::error_code &ec) {
    const int handle = ::socket(protocol.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0)
        ec = LastError();
    else
        Adopt(socket, protocol, handle, ec);
}

void PWRelaySystem::Accept(asio::ip::tcp::acceptor &listener, asio::ip::tcp::socket &client,
                           asio::ip::tcp::endpoint &peer, std::error_code &ec) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int handle = accept4(listener.native_handle(), reinterpret_cast<sockaddr *>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) {
        ec = LastError();
        return;
    }
    const bool v6 = address.ss_family == AF_INET6;
    std::memcpy(peer.data(), &address, v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    ec.clear();
    Adopt(client, v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), handle, ec);
}

void PWRelaySystem::OpenListening(asio::ip::tcp::acceptor &listener, const asio::ip::tcp &protocol,
                                  std::error_code &ec) {
    const int handle = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0) {
        ec = LastError();
        return;
    }
    listener.assign(protocol, handle, ec);
    if (ec)
        close(handle);
}

void PWRelaySystem::SharePort(asio::ip::tcp::acceptor &listener, std::error_code &ec) {
    const int on = 1;
    if (setsockopt(listener.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        ec = LastError();
}

int PWRelaySystem::DuplicateDescriptor(int handle) {
    return fcntl(handle, F_DUPFD_CLOEXEC, 0);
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

int PWRelaySystem::MarkRelayPort(uint16_t port) {
    return BindRelayPortName(port);
}

// A mark is asked for by connecting the thread's probe socket to its name: that succeeds while some
// process holds the name and is refused while none does, and sends nothing. One call per connection
// where taking the name to see whether it is free took three. Where the probe fails otherwise, binding
// the name answers, as it always can.
bool PWRelaySystem::IsRelayPort(uint16_t port) {
    if (const int probe = ThreadMarkProbe.Get(); probe >= 0) {
        sockaddr_un name;
        const socklen_t length = RelayPortName(port, name);
        if (connect(probe, reinterpret_cast<const sockaddr *>(&name), length) == 0)
            return true;
        if (errno == ECONNREFUSED)
            return false;
        ThreadMarkProbe.Reset();
    }
    const int handle = BindRelayPortName(port);
    if (handle >= 0) {
        close(handle);
        return false;
    }
    return errno == EADDRINUSE;
}

std::string PWRelaySystem::ProgramPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}
