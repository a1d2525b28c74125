/*
 * Runs the mail-port helper and takes the listening sockets it passes back. Run makes a Unix
 * seqpacket pair, spawns the helper with one end placed at HelperChannel, and then closes its own
 * copy of that end. Receive waits up to five seconds for one message carrying an int32 status,
 * with the sockets attached as SCM_RIGHTS. It keeps the sockets only when the message is complete,
 * the status is 0 and the first socket is IPv4. Reap then collects the child, killing it first
 * when the wait timed out.
 */
#include "PWBindHelper.h"

#include <asio/error.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
// The helper learns this number from its argument list; the dup2 in Spawn puts the pair's end
// there in the child.
constexpr int HelperChannel = 3; // the helper's end of the pair, as told on its command line
// The control buffer makes room for at most this many received descriptors.
constexpr int MaxSockets = 2;
constexpr std::chrono::milliseconds HelperWait(5000);

// In the relay's own error category, so the relay recognises a refusal as its own binds report it.
std::error_code SystemError(int code) {
    return std::error_code(code, asio::error::get_system_category());
}
std::error_code LastError() {
    return SystemError(errno);
}

class Descriptor {
public:
    explicit Descriptor(int handle = -1) : Handle(handle) {}
    ~Descriptor() {
        if (Handle >= 0)
            close(Handle);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Handle;
};

bool IsIPv6(int handle) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    return getsockname(handle, reinterpret_cast<sockaddr *>(&local), &length) == 0 && local.ss_family == AF_INET6;
}

pid_t Spawn(const std::string &program, int channel, std::error_code &ec) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel, HelperChannel);
    std::string channelText = std::to_string(HelperChannel);
    char *arguments[] = {const_cast<char *>(program.c_str()), channelText.data(), nullptr};
    pid_t child = -1;
    // posix_spawn reports failure through its return value, not errno, so that value becomes the
    // error.
    const int failure = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        ec = SystemError(failure);
        return -1;
    }
    return child;
}

// One message: an int32 status and, when it is 0, the sockets.
std::vector<PWBindHelper::Socket> Receive(int channel, std::error_code &ec) {
    pollfd wait{channel, POLLIN, 0};
    // Example: a helper silent for the full 5000 ms makes poll return 0, which gives ETIMEDOUT and
    // later makes Reap kill it.
    const int ready = poll(&wait, 1, static_cast<int>(HelperWait.count()));
    if (ready <= 0) {
        ec = ready == 0 ? SystemError(ETIMEDOUT) : LastError();
        return {};
    }
    int32_t status = 0;
    iovec payload{&status, sizeof status};
    // The CMSG macros read cmsghdr structures out of this buffer, so it needs that alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxSockets)] = {};
    msghdr message{};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks the received sockets close-on-exec at once, so they do not reach
    // programs spawned later.
    const ssize_t got = recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    std::vector<PWBindHelper::Socket> sockets;
    for (cmsghdr *part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
            continue;
        // The descriptor count comes from the header's length minus its own size; with room for
        // two, a full answer gives 2.
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int handle = -1;
            std::memcpy(&handle, CMSG_DATA(part) + i * sizeof(int), sizeof handle);
            sockets.push_back({handle, IsIPv6(handle)});
        }
    }
    // An IPv6 first socket means the IPv4 socket that must come first is missing. A failed recvmsg
    // gives errno, and a short read gives protocol_error; a short read includes the 0 bytes of a
    // helper that died. A nonzero status is the helper's own error number, and a good status
    // without a proper first socket is protocol_error too.
    if (got != static_cast<ssize_t>(sizeof status) || status != 0 || sockets.empty() || sockets.front().IPv6) {
        ec = got < 0                                      ? LastError()
             : got != static_cast<ssize_t>(sizeof status) ? std::make_error_code(std::errc::protocol_error)
             : status != 0                                ? SystemError(status)
                                                          : std::make_error_code(std::errc::protocol_error);
        // Every received descriptor is closed on failure, so the caller is handed nothing to own.
        for (const PWBindHelper::Socket &socket : sockets)
            close(socket.Handle);
        sockets.clear();
    }
    return sockets;
}

void Reap(pid_t child, bool answered) {
    if (!answered)
        kill(child, SIGKILL);
    int status = 0;
    // Retrying on EINTR keeps a signal from leaving the child unreaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}
} // namespace

std::vector<PWBindHelper::Socket> PWBindHelper::Run(const std::string &program, std::error_code &ec) {
    ec.clear();
    int pair[2];
    // SOCK_SEQPACKET keeps the status and its rights in one message that a single recvmsg reads
    // whole.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        ec = LastError();
        return {};
    }
    Descriptor mine(pair[0]);
    pid_t child = -1;
    {
        Descriptor theirs(pair[1]); // closed here once the child has its copy, so a dead helper reads as EOF
        child = Spawn(program, theirs.Handle, ec);
    }
    if (child < 0)
        return {};
    std::vector<Socket> sockets = Receive(mine.Handle, ec);
    // Only a timeout counts as unanswered; after any other outcome the child is waited for without
    // a kill.
    Reap(child, ec != SystemError(ETIMEDOUT));
    return sockets;
}
