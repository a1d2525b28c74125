#include "BenchTlsServer.h"

#include "BenchNet.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const std::size_t ChunkSize = 256 * 1024;

void Sink(SSL *ssl) {
    std::vector<char> chunk(ChunkSize);
    while (SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size())) > 0) {
    }
}

void Source(SSL *ssl) {
    std::vector<char> chunk(ChunkSize, 'x');
    while (SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size())) > 0) {
    }
}

void Reply(SSL *ssl) {
    char request[TlsExchangeSize];
    std::size_t got = 0;
    while (got < sizeof request) {
        const int n = SSL_read(ssl, request + got, static_cast<int>(sizeof request - got));
        if (n <= 0)
            return;
        got += static_cast<std::size_t>(n);
    }
    request[0] = SSL_session_reused(ssl) ? 'R' : 'N';
    if (SSL_write(ssl, request, sizeof request) <= 0)
        return;
    SSL_shutdown(ssl);
}

// The server ends first; what the peer still sends is read away, so the close never turns into a
// reset that could take the answer with it.
void Drain(int fd) {
    shutdown(fd, SHUT_WR);
    const timeval patience{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char discard[4096];
    while (recv(fd, discard, sizeof discard, 0) > 0) {
    }
}

// A mail server speaks first, and a relay may wait for that before it lets the client's bytes through.
bool Greet(SSL *ssl) {
    return SSL_write(ssl, TlsBenchGreeting, sizeof TlsBenchGreeting - 1) > 0;
}

// The greeting follows the session tickets at once: held back behind them (Nagle's rule), it would wait
// for the peer's delayed acknowledgement, 40 ms a connection.
void Serve(SSL_CTX *context, int fd, void (*behaviour)(SSL *)) {
    BenchNet::SetNoDelay(fd);
    SSL *ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1 && Greet(ssl)) {
        behaviour(ssl);
        if (behaviour == Reply)
            Drain(fd);
    }
    SSL_free(ssl);
    ERR_clear_error();
    close(fd);
}

void Accept(SSL_CTX *context, int listener, void (*behaviour)(SSL *)) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            std::thread(Serve, context, fd, behaviour).detach();
    }
}
} // namespace

int RunTlsBenchServer(const std::string &certificate, const std::string &key) {
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "the server certificate or key could not be loaded\n");
        return 1;
    }
    struct Mode {
        const char *Name;
        void (*Behaviour)(SSL *);
    };
    const Mode modes[] = {{"sink", Sink}, {"source", Source}, {"reply", Reply}};
    std::vector<std::thread> servers;
    for (const Mode &mode : modes) {
        uint16_t port = 0;
        const int listener = BenchNet::ListenLoopback(port);
        if (listener < 0)
            return 1;
        std::printf("%s %u\n", mode.Name, port);
        servers.emplace_back(Accept, context, listener, mode.Behaviour);
    }
    std::fflush(stdout);
    for (std::thread &server : servers)
        server.join();
    return 0;
}
