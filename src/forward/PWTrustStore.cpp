#include "PWTrustStore.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {
std::string Setting(const char *environment, const char *fallback) {
    const char *given = std::getenv(environment);
    return given ? given : fallback;
}

// The names OpenSSL looks certificates up by: the subject's hash, a dot, a number.
bool IsHashedName(const std::string &name) {
    static const std::regex hashed("[0-9a-f]{8}\\.[0-9]+");
    return std::regex_match(name, hashed);
}

int LoadFolder(X509_STORE *store, const std::string &folder) {
    int loaded = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        if (IsHashedName(entry.path().filename().string()) && X509_STORE_load_file(store, entry.path().c_str()) == 1)
            ++loaded;
    }
    return loaded;
}
} // namespace

void PWTrustStore::LoadInto(SSL_CTX *context) {
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    int loaded = 0;
    const std::string file = Setting(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    if (X509_STORE_load_file(store, file.c_str()) == 1)
        ++loaded;
    const std::string folders = Setting(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start)
            loaded += LoadFolder(store, folders.substr(start, end - start));
        start = end + 1;
    }
    ERR_clear_error(); // files that were missing or not certificates are no failure of the next handshake
    if (loaded == 0)
        throw std::runtime_error("no trusted certificate authority could be read");
}
