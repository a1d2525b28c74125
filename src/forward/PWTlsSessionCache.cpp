#include "PWTlsSessionCache.h"

#include <ctime>

namespace {
// Where an SSL object keeps the cache its new sessions go to.
int CacheIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool Expired(const SSL_SESSION *session) {
    return SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session) <= static_cast<long>(std::time(nullptr));
}
} // namespace

std::shared_ptr<PWTlsSessionCache> PWTlsSessionCache::AttachTo(SSL_CTX *context) {
    // OpenSSL's own client cache is keyed by nothing a client can look up by; sessions go through ours.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, &PWTlsSessionCache::Established);
    return std::shared_ptr<PWTlsSessionCache>(new PWTlsSessionCache);
}

PWTlsSessionCache::~PWTlsSessionCache() {
    SSL_SESSION_free(Kept);
}

void PWTlsSessionCache::Prepare(SSL *ssl) {
    SSL_set_ex_data(ssl, CacheIndex(), this);
    std::lock_guard<std::mutex> lock(Lock);
    if (Kept && Expired(Kept)) {
        SSL_SESSION_free(Kept);
        Kept = nullptr;
    }
    if (Kept)
        SSL_set_session(ssl, Kept);
}

void PWTlsSessionCache::Forget() {
    std::lock_guard<std::mutex> lock(Lock);
    SSL_SESSION_free(Kept);
    Kept = nullptr;
}

// Called by OpenSSL when the server has given ssl a session (with TLS 1.3, after the handshake).
// The cache keeps a copy: OpenSSL marks the connection's own session spent when the connection ends
// without a closing notice of ours, a rule from before TLS 1.1 that TLS 1.2 and 1.3 no longer have.
int PWTlsSessionCache::Established(SSL *ssl, SSL_SESSION *session) {
    auto *cache = static_cast<PWTlsSessionCache *>(SSL_get_ex_data(ssl, CacheIndex()));
    if (!cache || SSL_get_verify_result(ssl) != X509_V_OK || !SSL_SESSION_is_resumable(session))
        return 0;
    if (SSL_SESSION *copy = SSL_SESSION_dup(session))
        cache->Keep(copy);
    return 0;
}

void PWTlsSessionCache::Keep(SSL_SESSION *session) {
    std::lock_guard<std::mutex> lock(Lock);
    SSL_SESSION_free(Kept);
    Kept = session;
}
