#pragma once
#include <openssl/ssl.h>

#include <memory>
#include <mutex>

// The TLS session that one secure destination's server gave out last, so that the next connection to
// that server resumes it instead of repeating the full handshake (the certificate check, the server's
// signature). Sessions are kept only from handshakes whose certificate was verified for the
// destination's host; each destination has its own cache and its own TLS settings, so a session is
// never offered to another host, and a new destination starts empty.
// Safe to use from any thread; the relay thread is the one that does.
class PWTlsSessionCache {
public:
    // Makes the cache for the connections of context, which must belong to this one destination alone:
    // the sessions its connections establish come to this cache.
    static std::shared_ptr<PWTlsSessionCache> AttachTo(SSL_CTX *context);
    ~PWTlsSessionCache();

    // Before ssl's handshake: offers the kept session, if any, and lets ssl's new sessions in.
    // The cache must outlive ssl.
    void Prepare(SSL *ssl);
    // ssl's handshake failed: its session, if one was offered, is not offered again.
    void Forget();

private:
    PWTlsSessionCache() = default;
    static int Established(SSL *ssl, SSL_SESSION *session);
    void Keep(SSL_SESSION *session);

    std::mutex Lock;
    SSL_SESSION *Kept = nullptr;
};
