#pragma once
#include <openssl/ssl.h>

#include <string>

// Who the server at the other end of a TLS connection must be, and why it was not accepted. Shared by
// the relay's secure links and the server check, so both accept and refuse the same certificates.
class PWTlsPeer {
public:
    // Binds ssl to the profile's server as typed: a name (also sent as SNI; no partial wildcards) or an
    // address, which the certificate must list as such. False when OpenSSL refused the settings.
    static bool Expect(SSL *ssl, const std::string &host);
    // After a failed handshake: the certificate's fault as OpenSSL words it ("hostname mismatch",
    // "certificate has expired"), or the empty text when the certificate was not what failed.
    static std::string CertificateFault(const SSL *ssl);
};
