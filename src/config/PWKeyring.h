#pragma once
#include <QString>

// The proxy password in the desktop's keyring (a Secret Service such as GNOME Keyring or KWallet,
// through QtKeychain): service "portwend", one entry per settings file, keyed by its absolute path.
// Never falls back to a plain file of its own. Each call waits for the keyring (at most a few
// seconds) while the event loop keeps running. Main thread.
class PWKeyring {
public:
    enum class Answer {
        Done,        // read, written or removed
        NotFound,    // the keyring answered and holds no password for this store
        Unavailable, // no keyring answered (headless, no Secret Service, locked and refused)
    };

    static constexpr const char *Service = "portwend";

    explicit PWKeyring(QString storeFile);

    Answer Read(QString &password) const;
    Answer Write(const QString &password) const;
    // Removing a password that is not there is Done.
    Answer Remove() const;

private:
    QString Key;
};
