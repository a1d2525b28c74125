/*
 * Runs the destination the clients talk to. RunBenchServer opens one loopback listener per mode,
 * prints each mode's port and runs Serve for each on its own thread. Serve accepts forever and
 * gives each connection a detached thread running the mode's function, which closes the socket
 * itself. The close mode instead answers inline on the accepting thread.
 */
#include "BenchServer.h"

#include "BenchNet.h"

#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const std::size_t ChunkSize = 256 * 1024;

void Sink(int fd) {
    std::vector<char> chunk(ChunkSize);
    while (recv(fd, chunk.data(), chunk.size(), 0) > 0) {
    }
    close(fd);
}

void Source(int fd) {
    std::vector<char> chunk(ChunkSize, 'x');
    // Writes until WriteAll fails, which happens once the peer is gone.
    while (BenchNet::WriteAll(fd, chunk.data(), chunk.size())) {
    }
    close(fd);
}

void Echo(int fd) {
    // Each echoed piece goes out at once, so latency rounds do not wait on coalescing.
    BenchNet::SetNoDelay(fd);
    char chunk[65536];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0 || !BenchNet::WriteAll(fd, chunk, static_cast<std::size_t>(n)))
            break;
    }
    close(fd);
}

void Serve(int listener, void (*behaviour)(int)) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (behaviour) {
            std::thread(behaviour, fd).detach();
        } else { // a mail server that greets and leaves: it speaks first, as SMTP servers do
            // sizeof minus 1 leaves out the terminating NUL; MSG_DONTWAIT keeps a full socket from
            // stalling the accept loop, which runs this inline.
            send(fd, BenchGreeting, sizeof BenchGreeting - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
        }
    }
}
} // namespace

int RunBenchServer() {
    struct Mode {
        const char *Name;
        void (*Behaviour)(int);
    };
    const Mode modes[] = {{"sink", Sink}, {"source", Source}, {"echo", Echo}, {"close", nullptr}};
    std::vector<std::thread> servers;
    for (const Mode &mode : modes) {
        uint16_t port = 0;
        const int listener = BenchNet::ListenLoopback(port);
        if (listener < 0)
            return 1;
        std::printf("%s %u\n", mode.Name, port);
        servers.emplace_back(Serve, listener, mode.Behaviour);
    }
    // The port lines go out together once every listener is up.
    std::fflush(stdout);
    for (std::thread &server : servers)
        server.join();
    return 0;
}
