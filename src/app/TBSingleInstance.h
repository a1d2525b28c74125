#pragma once
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>

// One running instance per user and settings file. The first process holds a lock file and listens on
// a user-only local socket; a later process finds the lock taken, hands its command line over the
// socket and learns that it is a duplicate. A lock left by a crashed process counts as free, and a
// socket file left behind is removed by the next primary.
class TBSingleInstance : public QObject {
    Q_OBJECT
public:
    // key: identifies what must run once (the settings file); folder: where lock and socket live.
    TBSingleInstance(const QString &key, const QString &folder = QString(), QObject *parent = nullptr);
    ~TBSingleInstance() override;

    // True when this process is now the running instance.
    bool TryBecomePrimary();
    // From a duplicate: sends the command line to the running instance; true when it confirmed.
    bool HandOver(const QStringList &arguments, int timeoutMs = 3000);

    QString ServerName() const { return SocketPath; }

signals:
    // In the running instance: a second start handed over its command line.
    void InstanceRun(const QStringList &arguments);

private:
    void AcceptHandOver();

    QString SocketPath;
    std::unique_ptr<QLockFile> Lock;
    std::unique_ptr<QLocalServer> Server;
};
