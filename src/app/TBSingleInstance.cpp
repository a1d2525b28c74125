#include "TBSingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace {
constexpr char Acknowledge = '\x06';

QString InstanceFolder(const QString &folder) {
    if (!folder.isEmpty())
        return folder;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::isAbsolutePath(runtime) ? runtime : QDir::tempPath();
}

QString InstanceBaseName(const QString &key) {
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("portwend-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest));
}
} // namespace

TBSingleInstance::TBSingleInstance(const QString &key, const QString &folder, QObject *parent) : QObject(parent) {
    const QString base = InstanceFolder(folder) + QLatin1Char('/') + InstanceBaseName(key);
    SocketPath = base + QStringLiteral(".socket");
    Lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    Lock->setStaleLockTime(0);  // only a dead owner makes the lock stale, never its age
}

TBSingleInstance::~TBSingleInstance() {
    if (Server)
        Server->close();
}

bool TBSingleInstance::TryBecomePrimary() {
    if (!Lock->tryLock(0))
        return false;
    QLocalServer::removeServer(SocketPath);  // we own the lock, so any socket file is a leftover
    Server = std::make_unique<QLocalServer>();
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(Server.get(), &QLocalServer::newConnection, this, &TBSingleInstance::AcceptHandOver);
    Server->listen(SocketPath);
    return true;
}

void TBSingleInstance::AcceptHandOver() {
    while (QLocalSocket *socket = Server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            QStringList arguments;
            in >> arguments;
            if (!in.commitTransaction())
                return;
            socket->write(&Acknowledge, 1);
            socket->flush();
            emit InstanceRun(arguments);
        });
    }
}

bool TBSingleInstance::HandOver(const QStringList &arguments, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The running instance may still be starting up: try again until the time is up.
    while (elapsed.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(SocketPath);
        if (socket.waitForConnected(500)) {
            QByteArray message;
            QDataStream out(&message, QIODevice::WriteOnly);
            out << arguments;
            socket.write(message);
            socket.flush();
            const int left = int(std::max<qint64>(1, timeoutMs - elapsed.elapsed()));
            return socket.waitForReadyRead(left) && socket.read(1) == QByteArray(1, Acknowledge);
        }
        QThread::msleep(100);
    }
    return false;
}
