/*
 * Reads and changes the Samba workgroup through smb.conf. QueryWorkgroup and RewriteConfig both
 * read the file whole with ReadConfigFile, parse it with TBSambaConf and give up when IsInDomain
 * finds a domain setting. A join then writes the edited text back through ReplaceFile's temporary
 * file and rename, and afterwards runs the reload program through QProcess. JoinLock lets only one
 * JoinWorkgroup run its read, rewrite and reload at a time; queries take no lock and, because of
 * the rename, see either the old file or the new one. Both public methods catch every exception
 * and report false.
 */
#include "PWSambaWorkgroup.h"

#include "TBSambaConf.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Ceiling on the file's size: ReadAll fails on the read that would pass it, so an oversized or
// endless file is refused instead of filling memory.
constexpr qsizetype MaxConfigBytes = 8 * 1024 * 1024;
// Time the reload program gets before AskSambaToReload kills it.
constexpr int ReloadTimeoutMs = 10000;
constexpr std::string_view WorkgroupParameter = "workgroup";
// Reported when [global] sets no workgroup parameter.
const QString SambaDefaultWorkgroup = QStringLiteral("WORKGROUP");

// Samba's roles that make the computer part of a domain, written as TBSambaConf::NormalName gives them.
bool IsInDomain(const TBSambaConf &conf) {
    // Compared against NormalName output, so spellings such as "member server" or "Active
    // Directory Domain Controller" match. A role not listed here, or an empty or absent one, does
    // not count as a domain.
    static const std::array<QByteArrayView, 8> domainRoles = {"memberserver",
                                                              "member",
                                                              "classicprimarydomaincontroller",
                                                              "classicbackupdomaincontroller",
                                                              "activedirectorydomaincontroller",
                                                              "domaincontroller",
                                                              "dc",
                                                              "ipaprimarydomaincontroller"};
    // A missing security parameter becomes an empty array, which matches neither ads nor domain.
    const QByteArray security = TBSambaConf::NormalName(conf.GlobalValue("security").value_or(QByteArray()));
    if (security == "ads" || security == "domain")
        return true;
    const QByteArray role = TBSambaConf::NormalName(conf.GlobalValue("server role").value_or(QByteArray()));
    return std::find(domainRoles.begin(), domainRoles.end(), QByteArrayView(role)) != domainRoles.end();
}

// Appends the descriptor's contents to bytes until end of file. A failed read, or one that would
// push bytes past MaxConfigBytes, returns false; the size check comes before the append, so bytes
// never exceeds the limit.
bool ReadAll(int fd, QByteArray &bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has taken nothing, so it is simply retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || bytes.size() + got > MaxConfigBytes)
            return false;
        if (got == 0)
            return true;
        bytes.append(buffer, got);
    }
}

// Loops because write may accept only part of the buffer; done counts the bytes written so far.
bool WriteAll(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        // A zero return is treated as a failure, because otherwise the loop would never end.
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

// Reads a regular file whole, with its status; false when it is missing, unreadable or too large.
bool ReadConfigFile(const QString &path, QByteArray &bytes, struct stat &status) {
    // O_NONBLOCK keeps open from hanging on a FIFO at the path, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. S_ISREG below then refuses both.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // fstat checks the descriptor that is actually read, not whatever the path may name a moment
    // later.
    const bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ReadAll(fd, bytes);
    ::close(fd);
    return read;
}

// Replaces path with bytes through a temporary file in the same folder, carrying the old file's owner
// and mode over; the old file stays whole until the rename.
bool ReplaceFile(const QString &path, const QByteArray &bytes, const struct stat &status) {
    const QFileInfo info(path);
    // Example: /etc/samba/smb.conf gives /etc/samba/.smb.conf.XXXXXX, whose X's mkostemp replaces
    // with a unique suffix. Keeping it in the same folder keeps the rename within one file system.
    QByteArray temporary = QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Owner first: changing it clears the set-id bits that the mode then restores.
    bool ok = ((status.st_uid == ::geteuid() && status.st_gid == ::getegid()) ||
               ::fchown(fd, status.st_uid, status.st_gid) == 0) &&
              ::fchmod(fd, status.st_mode & 07777) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // close runs even after a failure, so the descriptor is always released; a close error also
    // fails the replacement.
    ok = ::close(fd) == 0 && ok;
    // rename swaps the file in one step, so readers see either the old contents or the new ones.
    if (ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0) {
        // Syncing the folder makes the rename itself durable. A failure here is ignored, because
        // the new file is already in place.
        const int folder = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return true;
    }
    ::unlink(temporary.constData());
    return false;
}
} // namespace

PWSambaWorkgroup::PWSambaWorkgroup(QString configFile, QString reloadProgram)
    : ConfigFile(std::move(configFile)), ReloadProgram(std::move(reloadProgram)) {}

QString PWSambaWorkgroup::DefaultConfigFile() {
    return QStringLiteral("/etc/samba/smb.conf");
}

// Returns the first executable smbcontrol in the listed order; an empty result makes
// AskSambaToReload do nothing.
QString PWSambaWorkgroup::DefaultReloadProgram() {
    for (const char *folder : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
        const QString program = QString::fromLatin1(folder) + QStringLiteral("/smbcontrol");
        if (QFileInfo(program).isExecutable())
            return program;
    }
    return QString();
}

// The length is counted in UTF-8 bytes, not characters: eight copies of "É" are only 8 characters
// but 16 bytes, so they are refused.
bool PWSambaWorkgroup::IsValidWorkgroupName(const QString &name) {
    static const QString refused = QStringLiteral("\\/:*?\"<>|%");
    const QByteArray bytes = name.toUtf8();
    // The empty check comes first, so front() and back() are reached only on a non-empty name.
    if (bytes.isEmpty() || bytes.size() > 15 || name.front().isSpace() || name.back().isSpace())
        return false;
    // Each UTF-16 unit is tested. Units below 0x20 and other control characters, such as DEL, are
    // refused.
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.category() == QChar::Other_Control || refused.contains(c))
            return false;
    return true;
}

// Reads and parses the file anew on each call; nothing is kept between calls.
bool PWSambaWorkgroup::QueryWorkgroup(QString &name) {
    try {
        QByteArray bytes;
        struct stat status {};
        TBSambaConf conf;
        if (!ReadConfigFile(ConfigFile, bytes, status) || !conf.Parse(std::move(bytes)) || IsInDomain(conf))
            return false;
        const auto value = conf.GlobalValue(WorkgroupParameter);
        // Samba upper-cases the workgroup it uses.
        const QString found = value ? QString::fromUtf8(*value).toUpper() : SambaDefaultWorkgroup;
        // "workgroup =" with nothing after it parses as an empty value, which is reported as a
        // failure rather than as an empty name.
        if (found.isEmpty())
            return false;
        name = found;
        return true;
    } catch (...) {
        return false;
    }
}

bool PWSambaWorkgroup::JoinWorkgroup(const QString &name) {
    try {
        if (!IsValidWorkgroupName(name))
            return false;
        // The guard lasts until the return, so it covers the reload too: a second join cannot
        // rewrite the file until this join's reload program has ended.
        std::lock_guard guard(JoinLock);
        if (!RewriteConfig(name))
            return false;
        AskSambaToReload();
        return true;
    } catch (...) {
        return false;
    }
}

// Returns false before reading anything when the file cannot be written by the effective user and
// group (the AT_EACCESS test).
bool PWSambaWorkgroup::RewriteConfig(const QString &name) {
    // The link's target is what Samba reads; replacing the link itself would cut it off.
    const QString target = QFileInfo(ConfigFile).canonicalFilePath();
    // canonicalFilePath is empty when the file, or the target of a link on its path, does not
    // exist; the join then fails.
    if (target.isEmpty() || ::faccessat(AT_FDCWD, QFile::encodeName(target).constData(), W_OK, AT_EACCESS) != 0)
        return false;
    QByteArray bytes;
    struct stat status {};
    TBSambaConf conf;
    // The domain check is repeated on the file that is about to be rewritten. Parse gets a copy
    // because bytes is compared below.
    if (!ReadConfigFile(target, bytes, status) || !conf.Parse(bytes) || IsInDomain(conf))
        return false;
    const QByteArray rewritten = conf.WithGlobalValue(WorkgroupParameter, name.toUtf8());
    // When the text comes out unchanged, the workgroup already has that value: nothing is written,
    // yet the join succeeds and the reload still runs.
    return rewritten == bytes || ReplaceFile(target, rewritten, status);
}

// Runs the program directly with its two arguments, with all three standard streams on the null
// device. Its output and exit status are ignored: the join counts once the file is written.
void PWSambaWorkgroup::AskSambaToReload() const {
    if (ReloadProgram.isEmpty() || !QFileInfo(ReloadProgram).isExecutable())
        return;
    QProcess reload;
    reload.setProgram(ReloadProgram);
    reload.setArguments({QStringLiteral("all"), QStringLiteral("reload-config")});
    reload.setStandardInputFile(QProcess::nullDevice());
    reload.setStandardOutputFile(QProcess::nullDevice());
    reload.setStandardErrorFile(QProcess::nullDevice());
    reload.start();
    // When the program does not start, nothing is waited for. When it outlasts ReloadTimeoutMs, it
    // is killed and then waited for, so it has ended before QProcess goes out of scope.
    if (reload.waitForStarted() && !reload.waitForFinished(ReloadTimeoutMs)) {
        reload.kill();
        reload.waitForFinished();
    }
}
