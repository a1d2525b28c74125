#pragma once
#include <openssl/ssl.h>

// The system's trusted certificate authorities, read completely into a TLS context when it is made.
// OpenSSL's own set-up for the certificate folder reads its files only while a certificate is being
// checked; done here, no check ever waits on the disk (on the relay thread, that would hold up every
// delivery). Honours SSL_CERT_FILE and SSL_CERT_DIR (a list separated by ':'), as OpenSSL does.
// Contexts made while the file and the folders stay unchanged share the store read first; any thread.
class PWTrustStore {
public:
    // Throws std::runtime_error when not one certificate could be read.
    static void LoadInto(SSL_CTX *context);
};
