/*
 * Sets up and reports the certificate checks of one TLS connection: Expect before the handshake,
 * CertificateFault after it fails.
 */
#include "PWTlsPeer.h"

#include <asio/ip/address.hpp>
#include <openssl/x509v3.h>

namespace {
bool IsAddress(const std::string &host) {
    std::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}
} // namespace

bool PWTlsPeer::Expect(SSL *ssl, const std::string &host) {
    // An IPv4 or IPv6 literal is matched against the certificate's address entries, and no SNI is
    // sent for it.
    if (IsAddress(host))
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

std::string PWTlsPeer::CertificateFault(const SSL *ssl) {
    const long verified = SSL_get_verify_result(ssl);
    return verified == X509_V_OK ? std::string() : X509_verify_cert_error_string(verified);
}
