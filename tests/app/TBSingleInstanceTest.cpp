/*
 * Tests TBSingleInstance, which lets one primary instance run per canonical settings file. A
 * second instance for the same file hands its command line to the primary, which emits
 * InstanceRun. The lock goes into a folder private to the user, and a lock that cannot be taken
 * gives Unguarded with a failure text. Files left behind by a crashed instance must not block the
 * next start. ScopedEnv sets XDG variables for one scope so PrivateFolder can be tested in each
 * case.
 */
#include "TBSingleInstance.h"

#include "QtApp.h"
#include "TBWaitLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

using Role = TBSingleInstance::Role;

namespace {
// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Records both the old value and whether the variable was set, because a variable that is set
    // but empty differs from one that is unset.
    ScopedEnv(const char *name, const QByteArray &value)
        : Name(name), Old(qgetenv(name)), Had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        // Restores the old value, or unsets the variable if it was not set before.
        if (Had)
            qputenv(Name, Old);
        else
            qunsetenv(Name);
    }

private:
    const char *Name;
    QByteArray Old;
    bool Had;
};

// Keeps only the permission bits; the mask 07777 drops the file type. If stat fails, the zeroed
// struct gives 0.
mode_t ModeOf(const QString &path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}
} // namespace

TEST(TBSingleInstance, SecondInstanceHandsItsCommandLineToTheFirst) {
    EnsureQtApp();
    QTemporaryDir folder;
    // Two instances for the same file and one for another file share one lock folder.
    TBSingleInstance first(QStringLiteral("/store/a.reg"), folder.path());
    TBSingleInstance second(QStringLiteral("/store/a.reg"), folder.path());
    TBSingleInstance other(QStringLiteral("/store/b.reg"), folder.path());
    ASSERT_EQ(first.TryBecomePrimary(), Role::Primary);
    EXPECT_EQ(second.TryBecomePrimary(), Role::Duplicate);
    // All instances run in this process, so the primary's recorded id is this process's own.
    EXPECT_EQ(second.PrimaryProcessId(), ::getpid());
    EXPECT_EQ(other.TryBecomePrimary(), Role::Primary) << "another settings file runs its own instance";

    QStringList received;
    QObject::connect(&first, &TBSingleInstance::InstanceRun,
                     [&](const QStringList &arguments) { received = arguments; });
    // HandOver runs on another thread: it waits for the primary's answer, and the primary can only
    // answer while the main thread's event loop runs inside TBWaitForSignal.
    auto handedOver = std::async(std::launch::async, [&] { return second.HandOver({"-U", "--store", "x y"}); });
    TBWaitForSignal(&first, &TBSingleInstance::InstanceRun, 5000);
    EXPECT_TRUE(handedOver.get());
    EXPECT_EQ(received, (QStringList{"-U", "--store", "x y"}));
}

// A link to the settings file, or a path through a linked folder, is the same file.
TEST(TBSingleInstance, LinksToTheSameSettingsFileFindTheSameInstance) {
    EnsureQtApp();
    QTemporaryDir folder;
    const QString real = folder.filePath(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkpath(real));
    QFile store(real + QStringLiteral("/portwend.reg"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.close();
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/portwend.reg"), folder.filePath(QStringLiteral("link.reg"))));
    // A link to the file and a link to its folder both lead to the real settings file.
    ASSERT_TRUE(QFile::link(real, folder.filePath(QStringLiteral("linked"))));
    TBSingleInstance first(real + QStringLiteral("/portwend.reg"), folder.path());
    ASSERT_EQ(first.TryBecomePrimary(), Role::Primary);
    for (const QString &path :
         {folder.filePath(QStringLiteral("link.reg")), folder.filePath(QStringLiteral("linked/portwend.reg")),
          real + QStringLiteral("/./portwend.reg")}) {
        SCOPED_TRACE(path.toStdString());
        TBSingleInstance again(path, folder.path());
        EXPECT_EQ(again.TryBecomePrimary(), Role::Duplicate);
    }
    // The file does not exist, so only its folder is resolved: linked/new.reg becomes
    // real/new.reg.
    EXPECT_EQ(TBSingleInstance::CanonicalFile(folder.filePath(QStringLiteral("linked/new.reg"))),
              real + QStringLiteral("/new.reg"))
        << "a file that does not exist yet: its folder's canonical path";
}

// Without a private runtime folder the lock goes to a folder of the user's own, made private; whatever
// others put into a shared folder cannot keep the program from starting.
TEST(TBSingleInstance, LockLivesOnlyInAFolderPrivateToTheUser) {
    EnsureQtApp();
    QTemporaryDir shared;
    QTemporaryDir home;
    // Mode 01777 makes the folder shared like a system temporary folder, and another file is
    // placed in it.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    QFile planted(shared.filePath(QStringLiteral("portwend-planted.lock")));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    const QString state = home.filePath(QStringLiteral("state"));
    // A world-writable runtime folder, an empty value and a relative path all fall back to the
    // portwend folder under XDG_STATE_HOME, which is made with mode 0700.
    for (const QByteArray &runtime : {QFile::encodeName(shared.path()), QByteArray(), QByteArray("relative")}) {
        SCOPED_TRACE(runtime.toStdString());
        ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime);
        ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state));
        QString failure;
        EXPECT_EQ(TBSingleInstance::PrivateFolder(failure), state + QStringLiteral("/portwend"));
        EXPECT_EQ(ModeOf(state + QStringLiteral("/portwend")), 0700u);
        TBSingleInstance instance(QStringLiteral("/store/p.reg"));
        EXPECT_EQ(instance.TryBecomePrimary(), Role::Primary);
        EXPECT_TRUE(instance.ServerName().startsWith(state + QStringLiteral("/portwend/")));
    }
    // Once the folder is 0700, the runtime folder itself is used.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0700), 0);
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
    QString failure;
    EXPECT_EQ(TBSingleInstance::PrivateFolder(failure), shared.path()) << "a private runtime folder is used as it is";
}

// A lock that cannot be taken for another reason than a running instance is said, never taken for
// "already running".
TEST(TBSingleInstance, LockThatCannotBeTakenIsReportedNotTakenForARunningInstance) {
    EnsureQtApp();
    QTemporaryDir home;
    QFile notAFolder(home.filePath(QStringLiteral("file")));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    // The lock folder given is a regular file, so no lock can be made there. The failure text
    // begins with the lock path that was attempted.
    TBSingleInstance blocked(QStringLiteral("/store/q.reg"), notAFolder.fileName());
    EXPECT_EQ(blocked.TryBecomePrimary(), Role::Unguarded);
    EXPECT_TRUE(blocked.Failure().startsWith(notAFolder.fileName() + QStringLiteral("/portwend-")))
        << blocked.Failure().toStdString();

    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", QByteArray());
    // The state home is a file, so its portwend folder cannot be created, and the failure names
    // that folder.
    ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(notAFolder.fileName()));
    TBSingleInstance noFolder(QStringLiteral("/store/q.reg"));
    EXPECT_EQ(noFolder.TryBecomePrimary(), Role::Unguarded);
    EXPECT_TRUE(noFolder.Failure().startsWith(notAFolder.fileName() + QStringLiteral("/portwend: ")))
        << noFolder.Failure().toStdString();
}

TEST(TBSingleInstance, LeftoversOfACrashDoNotBlockTheNextStart) {
    EnsureQtApp();
    QTemporaryDir folder;
    QString socketPath;
    {
        // The instance is destroyed when this scope ends, and the leftover files are then written
        // back by hand.
        TBSingleInstance crashed(QStringLiteral("/store/c.reg"), folder.path());
        ASSERT_EQ(crashed.TryBecomePrimary(), Role::Primary);
        socketPath = crashed.ServerName();
    }
    // A dead owner's lock file: the recorded process id no longer exists.
    QFile lock(socketPath.chopped(QStringLiteral(".socket").size()) + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The lock file holds a process id, the name "portwend" and an empty line.
    lock.write("999999\nportwend\n\n");
    lock.close();
    // A plain file now sits at the socket path, where the new primary has to listen.
    QFile stale(socketPath);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    TBSingleInstance next(QStringLiteral("/store/c.reg"), folder.path());
    EXPECT_EQ(next.TryBecomePrimary(), Role::Primary);
    TBSingleInstance duplicate(QStringLiteral("/store/c.reg"), folder.path());
    // An empty command line still makes the primary emit InstanceRun, which shows it is listening.
    auto handedOver = std::async(std::launch::async, [&] { return duplicate.HandOver({}); });
    TBWaitForSignal(&next, &TBSingleInstance::InstanceRun, 5000);
    EXPECT_TRUE(handedOver.get()) << "the new primary listens despite the stale socket file";
}
