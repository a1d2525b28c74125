#include "PWRelaySystem.h"

#include <climits>
#include <csignal>
#include <pthread.h>
#include <sys/resource.h>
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

bool PWRelaySystem::AcceptedSocketsKeepNoDelay() {
    return true;
}

std::string PWRelaySystem::ProgramPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}
