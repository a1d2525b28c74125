#pragma once
#include "EnglishTextsAndLog.h"
#include "MessageCatalogue.h"
#include "PWLog.h"
#include "TBTranslateApp.h"
#include "TestPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <utility>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

inline QByteArray ReadBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool WriteBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray Fixture(const char *name) {
    return ReadBytes(TestDataDir() + QStringLiteral("/samba/") + QString::fromLatin1(name));
}

inline QString TestparmProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("testparm"));
}

// What Samba's own checker makes of a file: the workgroup in use and the server role it derives
// ("ROLE_STANDALONE", "ROLE_DOMAIN_MEMBER", ...); nothing when testparm refuses the file.
struct TestparmView {
    QString Workgroup;
    QString Role;
};
inline std::optional<QByteArray> TestparmOutput(const QStringList &arguments, QByteArray &messages) {
    QProcess run;
    run.start(TestparmProgram(), QStringList{QStringLiteral("-s")} + arguments);
    if (!run.waitForFinished(30000))
        return std::nullopt;
    messages = run.readAllStandardError();
    if (messages.contains("Error loading services"))
        return std::nullopt;
    return run.readAllStandardOutput();
}
inline std::optional<TestparmView> RunTestparm(const QString &file) {
    QByteArray messages;
    const auto workgroup = TestparmOutput({QStringLiteral("--parameter-name=workgroup"), file}, messages);
    if (!workgroup || !TestparmOutput({file}, messages))
        return std::nullopt;
    TestparmView view{QString::fromUtf8(*workgroup).trimmed(), QString()};
    for (const QByteArray &line : messages.split('\n'))
        if (line.startsWith("Server role: "))
            view.Role = QString::fromUtf8(line.mid(13)).trimmed();
    return view;
}

// Takes away the write access to a folder and what is in it for the object's lifetime: as root
// (whom file modes do not stop) a read-only bind mount in a mount namespace of this process,
// otherwise file modes. Failure says why that is not possible here.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString folder) : Folder(std::move(folder)) {
        const QByteArray path = QFile::encodeName(Folder);
        if (::geteuid() != 0) {
            for (const QString &name : QDir(Folder).entryList(QDir::Files))
                ::chmod(QFile::encodeName(Folder + QLatin1Char('/') + name).constData(), 0444);
            ::chmod(path.constData(), 0555);
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
            Failure = QStringLiteral("root here cannot make a read-only bind mount (no CAP_SYS_ADMIN?)");
            return;
        }
        Mounted = true;
        if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            Failure = QStringLiteral("the bind mount cannot be made read-only here");
    }
    ~ReadOnlyFolder() {
        const QByteArray path = QFile::encodeName(Folder);
        if (Mounted)
            ::umount2(path.constData(), MNT_DETACH);
        if (::geteuid() != 0)
            ::chmod(path.constData(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    QString Failure;

private:
    QString Folder;
    bool Mounted = false;
};
