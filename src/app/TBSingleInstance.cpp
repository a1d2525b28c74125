/*
 * Keeps one running instance per program file. A lock file and a local socket, named from a hash
 * of the file's canonical path, live in a folder only this user can reach. The constructor picks
 * the folder and names; TryBecomePrimary takes the lock and, on success, listens. A process that
 * gets Duplicate calls HandOver, which sends its command line and waits for a one-byte answer. The
 * primary acknowledges each complete command line and emits InstanceRun with it.
 */
#include "TBSingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The running instance's answer to a hand-over: it took the command line, and whether it has windows.
constexpr char Acknowledge = '\x06';
// Two distinct byte values; receiving the second tells the sender that the primary runs without
// windows.
constexpr char AcknowledgeHeadless = '\x07';
constexpr mode_t OwnerOnly = 0700;
constexpr mode_t GroupAndOthers = 077;

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A real folder (not a link to one) of this user that nobody else may enter or write to.
bool IsPrivateFolder(const QString &path, int &error) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        error = errno;
        return false;
    }
    // lstat does not follow links, so a link to a folder fails as ENOTDIR; a folder owned by
    // another user fails as EPERM.
    error = !S_ISDIR(info.st_mode) ? ENOTDIR : info.st_uid != ::getuid() ? EPERM : 0;
    // Group or other permission bits are cleared rather than refused; a failing chmod reports its
    // own error.
    if (error == 0 && (info.st_mode & GroupAndOthers) != 0 &&
        ::chmod(QFile::encodeName(path).constData(), OwnerOnly) != 0)
        error = errno;
    return error == 0;
}

QString StateFolder() {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative or unset XDG_STATE_HOME is ignored, as the XDG rules ask.
    const QString base = QDir::isAbsolutePath(state) ? state : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/portwend");
}

QString InstanceBaseName(const QString &key) {
    // Sixteen hex digits of the SHA-256 digest keep the name at 25 characters however long the
    // path is, which keeps the socket path short.
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("portwend-%1").arg(QString::fromLatin1(digest));
}
} // namespace

QString TBSingleInstance::PrivateFolder(QString &failure) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat info {};
    // The runtime folder is taken as it is; only a folder of our own is made private.
    if (QDir::isAbsolutePath(runtime) && ::lstat(QFile::encodeName(runtime).constData(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & GroupAndOthers) == 0)
        return runtime;
    const QString own = StateFolder();
    // The result is not checked here; a failure shows up as mkdir's error.
    QDir().mkpath(QFileInfo(own).path());
    int error = 0;
    // An existing folder is accepted at this point, then checked and tightened by IsPrivateFolder.
    if (::mkdir(QFile::encodeName(own).constData(), OwnerOnly) != 0 && errno != EEXIST)
        error = errno;
    if (error == 0 && IsPrivateFolder(own, error))
        return own;
    // The failure text is the folder plus the system's reason; the empty result tells the caller
    // there is no guard.
    failure = own + QStringLiteral(": ") + SystemReason(error);
    return QString();
}

QString TBSingleInstance::CanonicalFile(const QString &file) {
    const QFileInfo info(file);
    // canonicalFilePath is empty for a file that does not exist. Then the folder is resolved and
    // the name appended, and if the folder is missing too, the cleaned absolute path is used.
    // Either way, different spellings of one path map to one key.
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + QLatin1Char('/') + info.fileName();
}

TBSingleInstance::TBSingleInstance(const QString &file, const QString &folder, QObject *parent) : QObject(parent) {
    // An empty folder argument means the default folder. An empty result leaves Lock null, so
    // TryBecomePrimary answers Unguarded.
    const QString where = folder.isEmpty() ? PrivateFolder(FailureText) : folder;
    if (where.isEmpty())
        return;
    const QString base = where + QLatin1Char('/') + InstanceBaseName(CanonicalFile(file));
    SocketPath = base + QStringLiteral(".socket");
    Lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    Lock->setStaleLockTime(0); // only a dead owner makes the lock stale, never its age
}

TBSingleInstance::~TBSingleInstance() {
    if (Server)
        Server->close();
}

TBSingleInstance::Role TBSingleInstance::TryBecomePrimary() {
    if (!Lock)
        return Role::Unguarded;
    // The lock is tried without waiting. LockFailedError means a live process holds it, giving
    // Duplicate; any other error means it could not be tried at all.
    if (!Lock->tryLock(0)) {
        if (Lock->error() == QLockFile::LockFailedError)
            return Role::Duplicate;
        // The lock path is rebuilt from the socket path by swapping its suffix.
        const QString path = SocketPath.chopped(QStringLiteral(".socket").size()) + QStringLiteral(".lock");
        FailureText =
            path + QStringLiteral(": ") + SystemReason(Lock->error() == QLockFile::PermissionError ? EACCES : EIO);
        return Role::Unguarded;
    }
    QLocalServer::removeServer(SocketPath); // we own the lock, so any socket file is a leftover
    Server = std::make_unique<QLocalServer>();
    // UserAccessOption restricts connections to this user.
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(Server.get(), &QLocalServer::newConnection, this, &TBSingleInstance::AcceptHandOver);
    Server->listen(SocketPath);
    return Role::Primary;
}

qint64 TBSingleInstance::PrimaryProcessId() const {
    qint64 pid = 0;
    QString host;
    QString application;
    // The process id is read from the lock file; the result is 0 when there is no lock or the file
    // cannot be read.
    return Lock && Lock->getLockInfo(&pid, &host, &application) ? pid : 0;
}

void TBSingleInstance::AcceptHandOver() {
    while (QLocalSocket *socket = Server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            // A command line may arrive over several reads. An incomplete one makes
            // commitTransaction fail and roll back, keeping the bytes for the next readyRead.
            in.startTransaction();
            QStringList arguments;
            in >> arguments;
            if (!in.commitTransaction())
                return;
            // The answer goes out before InstanceRun, so the sender is not kept waiting while the
            // primary acts on the command line.
            socket->write(Headless ? &AcknowledgeHeadless : &Acknowledge, 1);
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
        // Each try waits up to 500 ms to connect, with 100 ms between tries. Once connected there
        // is no further try, and a missing answer gives false.
        if (socket.waitForConnected(500)) {
            QByteArray message;
            QDataStream out(&message, QIODevice::WriteOnly);
            out << arguments;
            socket.write(message);
            socket.flush();
            // The answer may use what is left of the timeout, but at least 1 ms. With timeoutMs
            // 3000 and a connection after 1200 ms, it waits up to 1800 ms.
            const int left = int(std::max<qint64>(1, timeoutMs - elapsed.elapsed()));
            if (!socket.waitForReadyRead(left))
                return false;
            const QByteArray answer = socket.read(1);
            PrimaryHeadless = answer == QByteArray(1, AcknowledgeHeadless);
            // Any other byte, or none, counts as a refusal.
            return PrimaryHeadless || answer == QByteArray(1, Acknowledge);
        }
        QThread::msleep(100);
    }
    return false;
}
