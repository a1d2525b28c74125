/*
 * POSIX implementation of the file helpers. A read checks the name with stat, opens it
 * non-blocking and checks the opened descriptor again before reading in bounded chunks. A
 * replacement resolves links, writes into a locked temporary beside the target, sets its mode,
 * optionally flushes, renames it over the target and flushes the folder. TBRemoveStaleTemporaries
 * deletes only those temporaries whose lock it can take. TBKeepAside makes a hard link through a
 * temporary name, or else a copy. One process-wide hook, if set, sees each replacement step.
 */
#include "TBFileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A chain longer than this many links is treated as circular, and TBWriteTarget returns none.
constexpr int MaxLinkHops = 40;
constexpr int MaxTemporaryAttempts = 16;
constexpr size_t ReadChunk = 64 * 1024;
// 256 MiB: the bound for the byte comparison in IsKeptAside and for the copy fallback of
// TBKeepAside.
constexpr qint64 MaxAsideCopyBytes = 256 * 1024 * 1024;
const QString TemporaryInfix = QStringLiteral(".tmp-");

std::function<void(TBReplaceStep)> &StepHook() {
    static std::function<void(TBReplaceStep)> hook;
    return hook;
}

void Step(TBReplaceStep step) {
    if (StepHook())
        StepHook()(step);
}

QByteArray Native(const QString &path) {
    return QFile::encodeName(path);
}

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void SetError(QString *error, const QString &text) {
    if (error)
        *error = text;
}

// Closes a descriptor on every way out.
struct Descriptor {
    int Fd = -1;
    explicit Descriptor(int fd) : Fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Loops over short writes and retries on EINTR; a zero-byte write counts as failure, and errno is
// left for the caller to report.
bool WriteAllBytes(int fd, QByteArrayView bytes) {
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// A shared folder that anyone may write to and only owners may delete from (/tmp).
bool IsSharedStickyFolder(const struct stat &folder) {
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

QString RandomSuffix() {
    // 48 random bits written in base 36, at most 10 characters.
    return QString::number(QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFFFull, 36);
}

// Creates, locks and returns a fresh temporary file beside target; the lock tells
// TBRemoveStaleTemporaries that a living process owns it.
int CreateTemporary(const QString &target, QString &temporary, QString *error) {
    for (int attempt = 0; attempt < MaxTemporaryAttempts; ++attempt) {
        temporary = target + TemporaryInfix + RandomSuffix();
        // O_EXCL and O_NOFOLLOW make an existing file or a planted link at the chosen name fail
        // instead of being opened.
        const int fd =
            ::open(Native(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            SetError(error, SystemError(errno));
            return -1;
        }
        struct stat info {};
        // A cleaner deletes only after taking the lock, so once the lock is held here, a positive
        // link count means the file is still named.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0)
            return fd;
        ::close(fd); // a cleaner of another process removed it between creation and lock: try again
    }
    SetError(error, SystemError(EEXIST));
    return -1;
}

// The aside copy is there already: a second name of the same file, or a copy with the same bytes.
bool IsKeptAside(const QString &path, const QString &asidePath) {
    struct stat original {};
    struct stat aside {};
    // stat follows links on path but lstat does not on asidePath, so a link at the aside name
    // never counts as kept.
    if (::stat(Native(path).constData(), &original) != 0 || ::lstat(Native(asidePath).constData(), &aside) != 0 ||
        !S_ISREG(aside.st_mode))
        return false;
    if (original.st_dev == aside.st_dev && original.st_ino == aside.st_ino)
        return true;
    if (original.st_size != aside.st_size)
        return false;
    const TBReadResult first = TBReadFile(path, MaxAsideCopyBytes);
    const TBReadResult second = TBReadFile(asidePath, MaxAsideCopyBytes);
    return first.Status == TBReadStatus::Ok && second.Status == TBReadStatus::Ok && first.Bytes == second.Bytes;
}

void FlushFolder(const QString &folder) {
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the folder records the rename on disk; a folder that cannot be opened is skipped
    // without error.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

TBReadResult TBReadFile(const QString &path, qint64 maxBytes) {
    TBReadResult result;
    struct stat info {};
    if (::stat(Native(path).constData(), &info) != 0) {
        // ENOENT or ENOTDIR means Missing and any other error means Unreadable; Error receives the
        // system's reason in both cases.
        result.Status = errno == ENOENT || errno == ENOTDIR ? TBReadStatus::Missing : TBReadStatus::Unreadable;
        result.Error = SystemError(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.Status = TBReadStatus::NotRegularFile;
        return result;
    }
    // Non-blocking: should the name be swapped for a FIFO after the check above, opening still returns.
    Descriptor file(::open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // fstat on the descriptor checks the object that was actually opened, not whatever the name
    // pointed to at the first stat.
    if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0) {
        result.Status = TBReadStatus::Unreadable;
        result.Error = SystemError(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.Status = TBReadStatus::NotRegularFile;
        return result;
    }
    if (info.st_size > maxBytes) {
        result.Status = TBReadStatus::TooLarge;
        return result;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char chunk[ReadChunk];
    while (true) {
        const ssize_t got = ::read(file.Fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.Status = TBReadStatus::Unreadable;
            result.Error = SystemError(errno);
            return result;
        }
        if (got == 0)
            break;
        // With maxBytes 100 and a file that grows from 90 to 150 bytes during the read, the total
        // passes 100 and the result is TooLarge.
        if (bytes.size() + got > maxBytes) { // grew while being read
            result.Status = TBReadStatus::TooLarge;
            return result;
        }
        bytes.append(chunk, got);
    }
    result.Status = TBReadStatus::Ok;
    result.Bytes = std::move(bytes);
    return result;
}

std::optional<QString> TBWriteTarget(const QString &path) {
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat link {};
        // A missing entry or a non-link ends the walk, so a target that does not exist yet is
        // still returned as a path.
        if (::lstat(Native(current).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return current;
        const QString folder = QFileInfo(current).absolutePath();
        struct stat parent {};
        if (::stat(Native(folder).constData(), &parent) != 0)
            return std::nullopt;
        // In a shared sticky folder, a link is followed only when it belongs to the effective user
        // or to the folder's owner.
        if (IsSharedStickyFolder(parent) && link.st_uid != ::geteuid() && link.st_uid != parent.st_uid)
            return std::nullopt;
        char buffer[4096];
        const ssize_t length = ::readlink(Native(current).constData(), buffer, sizeof buffer);
        // readlink does not terminate the text; a result that fills the whole buffer may be cut
        // off, so it is refused.
        if (length <= 0 || size_t(length) >= sizeof buffer)
            return std::nullopt;
        const QString linked = QFile::decodeName(QByteArray(buffer, length));
        // A relative link is resolved against its own folder: /tmp/a pointing to ../b gives /b.
        current = QDir::cleanPath(QDir::isAbsolutePath(linked) ? linked : folder + QLatin1Char('/') + linked);
    }
    return std::nullopt;
}

bool TBReplaceFile(const QString &path, QByteArrayView bytes, const TBReplaceOptions &options, QString *error) {
    // Without following, a link at path reaches the lstat check below and fails with ELOOP.
    const std::optional<QString> target =
        options.FollowLinks ? TBWriteTarget(path) : std::optional<QString>(QFileInfo(path).absoluteFilePath());
    if (!target) {
        SetError(error, SystemError(ELOOP));
        return false;
    }
    const QByteArray nativeTarget = Native(*target);
    unsigned mode = options.NewFileMode;
    struct stat existing {};
    if (::lstat(nativeTarget.constData(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            SetError(error, SystemError(S_ISLNK(existing.st_mode) ? ELOOP : EISDIR));
            return false;
        }
        // Checked before creating the temporary, because rename needs only write access to the
        // folder and would otherwise replace a file the user may not write.
        if (::access(nativeTarget.constData(), W_OK) != 0) {
            SetError(error, SystemError(errno));
            return false;
        }
        // 07777 keeps the permission and special bits, so an existing 0644 file stays 0644.
        if (options.KeepMode)
            mode = existing.st_mode & 07777;
    }
    Step(TBReplaceStep::CreateTemporary);
    QString temporary;
    Descriptor file(CreateTemporary(*target, temporary, error));
    if (file.Fd < 0)
        return false;
    const QByteArray nativeTemporary = Native(temporary);
    const auto fail = [&](int code) {
        SetError(error, SystemError(code));
        ::unlink(nativeTemporary.constData());
        return false;
    };
    // fchmod sets the exact mode; the 0600 given to open was subject to the umask and cannot carry
    // KeepMode's bits.
    if (::fchmod(file.Fd, mode) != 0)
        return fail(errno);
    Step(TBReplaceStep::WriteBytes);
    if (!WriteAllBytes(file.Fd, bytes))
        return fail(errno ? errno : EIO);
    if (options.Sync) {
        Step(TBReplaceStep::Flush);
        if (::fsync(file.Fd) != 0)
            return fail(errno);
    }
    Step(TBReplaceStep::Rename);
    if (::rename(nativeTemporary.constData(), nativeTarget.constData()) != 0)
        return fail(errno);
    if (options.Sync) {
        Step(TBReplaceStep::FlushFolder);
        FlushFolder(QFileInfo(*target).absolutePath());
    }
    return true;
}

void TBKeepPrivate(const QString &path) {
    Descriptor file(::open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    // The mask 07700 keeps the owner's and the special bits: 0644 becomes 0600, and a file already
    // at 0600 is left untouched.
    if (file.Fd >= 0 && ::fstat(file.Fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) != 0)
        ::fchmod(file.Fd, info.st_mode & 07700);
}

void TBRemoveStaleTemporaries(const QString &path) {
    const QString target = TBWriteTarget(path).value_or(QFileInfo(path).absoluteFilePath());
    const QString folder = QFileInfo(target).absolutePath();
    const QByteArray prefix = Native(QFileInfo(target).fileName() + TemporaryInfix);
    Descriptor folderFd(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Fd < 0)
        return;
    // fdopendir gets a duplicate because closedir closes it, while folderFd stays owned by its
    // Descriptor for openat and unlinkat.
    DIR *listing = ::fdopendir(::dup(folderFd.Fd));
    if (!listing)
        return;
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) != 0)
            continue;
        // O_NOFOLLOW and the checks below limit removal to the user's own regular files, even when
        // a link carries the prefix.
        Descriptor candidate(::openat(folderFd.Fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (candidate.Fd < 0 || ::fstat(candidate.Fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        // A living writer holds LOCK_EX, so this non-blocking attempt fails and its file stays.
        if (::flock(candidate.Fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folderFd.Fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

bool TBKeepAside(const QString &path, const QString &asidePath) {
    if (IsKeptAside(path, asidePath))
        return true;
    const QString temporary = asidePath + TemporaryInfix + RandomSuffix();
    // A hard link under a temporary name, then renamed over asidePath, replaces any older aside
    // copy in one step.
    if (::linkat(AT_FDCWD, Native(path).constData(), AT_FDCWD, Native(temporary).constData(), AT_SYMLINK_FOLLOW) == 0) {
        const bool kept = ::rename(Native(temporary).constData(), Native(asidePath).constData()) == 0;
        // Also after a rename that did nothing: two names of one file are left as they were.
        ::unlink(Native(temporary).constData());
        return kept;
    }
    // Copy fallback, for example when the two names lie on different file systems; files above 256
    // MiB are not kept.
    const TBReadResult original = TBReadFile(path, MaxAsideCopyBytes);
    return original.Status == TBReadStatus::Ok && TBReplaceFile(asidePath, original.Bytes);
}

void TBSetReplaceStepHook(std::function<void(TBReplaceStep)> hook) {
    StepHook() = std::move(hook);
}
