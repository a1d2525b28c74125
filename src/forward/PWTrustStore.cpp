#include "PWTrustStore.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace {
std::string Setting(const char *environment, const char *fallback) {
    const char *given = std::getenv(environment);
    return given ? given : fallback;
}

std::vector<std::string> Folders() {
    const std::string list = Setting(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    std::vector<std::string> folders;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// A path and when it last changed: a folder changes when certificates come or go.
std::string Stamp(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return path + "|-\n";
    return path + "|" + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + "|" +
           std::to_string(status.st_ino) + "\n";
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

X509_STORE *ReadStore(const std::string &file, const std::vector<std::string> &folders) {
    X509_STORE *store = X509_STORE_new();
    if (!store)
        throw std::bad_alloc();
    int loaded = X509_STORE_load_file(store, file.c_str()) == 1 ? 1 : 0;
    for (const std::string &folder : folders)
        loaded += LoadFolder(store, folder);
    ERR_clear_error(); // files that were missing or not certificates are no failure of a later handshake
    if (loaded == 0) {
        X509_STORE_free(store);
        throw std::runtime_error("no trusted certificate authority could be read");
    }
    return store;
}

// Reading the store takes tens of milliseconds; every destination made while the files stay as they
// were shares the one already read.
struct SharedStore {
    std::mutex Lock;
    std::string Stamps;
    X509_STORE *Store = nullptr;
};

SharedStore &Shared() {
    static SharedStore *shared = new SharedStore; // used until the process ends
    return *shared;
}
} // namespace

void PWTrustStore::LoadInto(SSL_CTX *context) {
    const std::string file = Setting(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    const std::vector<std::string> folders = Folders();
    std::string stamps = Stamp(file);
    for (const std::string &folder : folders)
        stamps += Stamp(folder);
    SharedStore &shared = Shared();
    std::lock_guard<std::mutex> lock(shared.Lock);
    if (!shared.Store || shared.Stamps != stamps) {
        X509_STORE *fresh = ReadStore(file, folders);
        X509_STORE_free(shared.Store);
        shared.Store = fresh;
        shared.Stamps = stamps;
    }
    SSL_CTX_set1_cert_store(context, shared.Store);
}
