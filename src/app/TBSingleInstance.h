#pragma once
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>

// One running instance per user and settings file. The first process holds a lock file and listens on
// a user-only local socket; a later process finds the lock taken, hands its command line over the
// socket and learns that it is a duplicate. Lock and socket live in a folder only this user can write
// to (so nobody else can take the name first), and are named after the settings file's canonical
// path (so a link to the same file finds the same instance). A lock left by a crashed process counts
// as free, and a socket file left behind is removed by the next primary.
class TBSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process is the running instance
        Duplicate, // another process runs for the same file
        Unguarded, // the lock could not be taken for another reason (see Failure): nothing is guarded
    };

    // file: what must be used by one process at a time (the settings file, which need not exist yet);
    // folder: where lock and socket live; empty: PrivateFolder().
    explicit TBSingleInstance(const QString &file, const QString &folder = QString(), QObject *parent = nullptr);
    ~TBSingleInstance() override;

    // As the running instance: tell later starts that this one has no windows (a background service).
    void SetHeadless(bool headless) { Headless = headless; }
    Role TryBecomePrimary();
    // Why the role is Unguarded: the lock file and the system's reason.
    QString Failure() const { return FailureText; }
    // As a duplicate: the running instance's process id, or 0 when its lock does not say.
    qint64 PrimaryProcessId() const;
    // From a duplicate: sends the command line to the running instance; true when it confirmed.
    bool HandOver(const QStringList &arguments, int timeoutMs = 3000);
    // After a confirmed HandOver: the running instance has no windows, so nothing opens there.
    bool PrimaryIsHeadless() const { return PrimaryHeadless; }

    QString ServerName() const { return SocketPath; }

    // The runtime folder when it is this user's alone; else "portwend" in the user's state folder,
    // created for this user only. Empty, with the reason in failure, when neither can be had.
    static QString PrivateFolder(QString &failure);
    // The file's canonical path; for a file that does not exist yet, that of its folder and its name.
    static QString CanonicalFile(const QString &file);

signals:
    // In the running instance: a second start handed over its command line.
    void InstanceRun(const QStringList &arguments);

private:
    void AcceptHandOver();

    QString SocketPath;
    QString FailureText;
    std::unique_ptr<QLockFile> Lock;
    std::unique_ptr<QLocalServer> Server;
    bool Headless = false;
    bool PrimaryHeadless = false;
};
