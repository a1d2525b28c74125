#pragma once
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QObject;

// The proxy password in the desktop's keyring (a Secret Service such as GNOME Keyring or KWallet,
// through QtKeychain): service "portwend", one entry per settings file, keyed by its absolute path.
// Never falls back to a plain file of its own.
//
// Every call returns at once; the answer comes later through the reply, on the main thread. A keyring
// may take as long as the user needs to type a new keyring password: nothing waits for it and no event
// loop nests. The reply runs only while its context object still exists, so a window that closed
// meanwhile is never reached. Main thread.
class PWKeyring {
public:
    enum class Answer {
        Done,        // read, written or removed
        NotFound,    // the keyring answered and holds no password for this store
        Unavailable, // no keyring answered (headless, no Secret Service, locked and refused)
    };
    // password: what was read (Read with Done only).
    using Reply = std::function<void(Answer answer, const QString &password)>;

    static constexpr const char *Service = "portwend";

    virtual ~PWKeyring() = default;

    virtual void Read(const QString &key, QObject *context, Reply reply) = 0;
    virtual void Write(const QString &key, const QString &password, QObject *context, Reply reply) = 0;
    // Removing a password that is not there is Done.
    virtual void Remove(const QString &key, QObject *context, Reply reply) = 0;

    // The desktop's keyring.
    static std::shared_ptr<PWKeyring> Desktop();
};
