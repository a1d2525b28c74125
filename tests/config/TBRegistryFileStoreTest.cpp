/*
 * Checks the file-backed registry store on real files in temporary folders. Values are written and
 * read back through TBRegistry handles (WritePort, ReadPort), and the tests then inspect the
 * file's bytes, its permission bits and the files beside it. Content the store cannot use must be
 * reported by Problem() and copied to a ".bad" file before the first save replaces it. FIFOs,
 * folders and locations that cannot be written must refuse writes and stay as they are. Tests that
 * depend on permission bits create a WithoutFileOverride object before opening the store.
 */
#include "TBRegistryFileStore.h"

#include "TBRegFileFormat.h"
#include "TBRegistry.h"
#include "TestFiles.h"
#include "WithoutFileOverride.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Opens the program key, creating it if needed, and then writes Port. The result is true only if
// both steps succeed; because of &&, a refused key creation means the value is never attempted.
bool WritePort(TBRegistryStore &store, qint32 port) {
    TBRegistry registry(KEY_ALL_ACCESS, store);
    return registry.OpenKey(ProgramKeyPath, true) && registry.WriteInteger(QStringLiteral("Port"), port);
}

// The OpenKeyReadOnly result is ignored on purpose: when the key is missing, ReadInteger is
// expected to yield nullopt, and the refusal tests depend on that.
std::optional<qint32> ReadPort(TBRegistryStore &store) {
    TBRegistry registry(KEY_READ, store);
    registry.OpenKeyReadOnly(ProgramKeyPath);
    return registry.ReadInteger(QStringLiteral("Port"));
}
} // namespace

TEST(TBRegistryFileStore, WritesAtomicallyWithOwnerOnlyMode) {
    QTemporaryDir dir;
    // The "sub" folder does not exist yet in the fresh temporary folder, so the first save has to
    // create it.
    const QString path = dir.path() + QStringLiteral("/sub/portwend.reg");
    {
        // The inner scope destroys the store before the file is examined, so the checks see what
        // is on disk, not state held by the object.
        TBRegistryFileStore store(path);
        ASSERT_TRUE(WritePort(store, 2525));
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    // Only the permission bits are compared: 0600 is read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // 2525 is 0x9dd, which the dword form writes as eight hex digits.
    EXPECT_TRUE(ReadAll(path).contains("\"Port\"=dword:000009dd"));
    TBRegistryFileStore reopened(path);
    EXPECT_EQ(ReadPort(reopened), 2525);
    // A successful save of a readable file leaves no ".bad" copy beside it.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bad")));
}

// It holds the proxy password: reading it and every save leave it the user's alone, whoever made it
// readable to others.
TEST(TBRegistryFileStore, EverySaveLeavesTheFileOwnerOnlyWhateverTheUmask) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/portwend.reg");
    // Under umask 022 a newly created file gets 0644, so a 0600 result can only come from the
    // store setting the mode itself.
    const mode_t previous = ::umask(022);
    WriteAll(path, "Windows Registry Editor Version 5.00\n");
    // The file starts readable by group and others, so opening the store has to narrow it.
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0644), 0);
    TBRegistryFileStore store(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "already when read, before anything is saved";
    // The mode is widened again so that the save, and not the earlier read, has to narrow it this
    // time.
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0644), 0);
    const bool written = WritePort(store, 2525);
    ::umask(previous);
    ASSERT_TRUE(written);
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Start after start on a file that is still unusable: one copy aside, nothing else beside it.
TEST(TBRegistryFileStore, UnusableFileIsKeptAsideOnceWithNothingLeftBeside) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/s.reg");
    WriteAll(path, "\x01 not a settings file\n");
    // Three constructions in a row stand for three program starts. Each must report NotSettings
    // again, because nothing writes a replacement.
    for (int start = 0; start < 3; ++start) {
        TBRegistryFileStore store(path);
        EXPECT_EQ(store.Problem(), TBStoreProblem::NotSettings);
    }
    // Hidden and system files are listed too, so a leftover temporary file would break the
    // comparison; exactly these two names may remain.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
              (QStringList{QStringLiteral("s.reg"), QStringLiteral("s.reg.bad")}));
    // The copy holds the original bytes unchanged.
    EXPECT_EQ(ReadAll(path + QStringLiteral(".bad")), QByteArray("\x01 not a settings file\n"));
}

TEST(TBRegistryFileStore, UnusableFileIsKeptAsideAtOnceAndReplacedOnlyAfterThat) {
    const QByteArray header("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
                            "\"Language\"=\"Deutsch\"\n");
    // Builds a key path 100,000 "\k" segments deep.
    QByteArray deepPath("[HKEY_LOCAL_MACHINE");
    for (int level = 0; level < 100000; ++level)
        deepPath += "\\k";
    struct Case {
        const char *Name;
        QByteArray Content;
        TBStoreProblem Problem;
        // KeepsValues tells whether Language=Deutsch from the header is still readable after
        // loading. Only the PartlyUnreadable cases keep it; NotSettings, TooLarge and Unreadable
        // yield an empty string.
        bool KeepsValues;
        bool Unreadable = false;
    };
    // The cases are a 4 MiB value with no closing quote, a truncated value, content longer than
    // MaxRegFileBytes by the header plus one byte, and, in the last case only, a file whose
    // permissions are all cleared.
    const std::vector<Case> cases{
        {"garbage", QByteArray("\x01\x02 this is not a settings file\n"), TBStoreProblem::NotSettings, false},
        {"truncated line", header + "\"Name\"=\"Off", TBStoreProblem::PartlyUnreadable, true},
        {"huge line", header + "\"X\"=\"" + QByteArray(4 * 1024 * 1024, 'x'), TBStoreProblem::PartlyUnreadable, true},
        {"100,000 keys deep", header + deepPath + "]\n\"V\"=\"1\"\n", TBStoreProblem::PartlyUnreadable, true},
        {"too large", header + ";" + QByteArray(MaxRegFileBytes, 'x'), TBStoreProblem::TooLarge, false},
        {"no read permission", header, TBStoreProblem::Unreadable, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/portwend.reg");
        const QString bad = path + QStringLiteral(".bad");
        WriteAll(path, c.Content);
        // With all permission bits cleared, even the owner cannot read the file;
        // WithoutFileOverride is in place before the store opens it.
        if (c.Unreadable)
            QFile::setPermissions(path, {});
        {
            WithoutFileOverride asUser;
            TBRegistryFileStore store(path);
            EXPECT_EQ(store.Problem(), c.Problem);
            // The copy's name is the file's path plus ".bad"; the ASSERT ends this case if it
            // differs.
            ASSERT_EQ(store.BadCopyFileName(), bad);
            TBRegistry reader(KEY_READ, store);
            reader.OpenKeyReadOnly(ProgramKeyPath);
            EXPECT_EQ(ReadStringDef(reader, QStringLiteral("Language")),
                      c.KeepsValues ? QStringLiteral("Deutsch") : QString());
            // The save must succeed despite the reported problem, replacing the unusable file.
            ASSERT_TRUE(WritePort(store, 25));
            EXPECT_EQ(ReadPort(store), 25);
        }
        // Owner read and write are granted on the copy before it is read, whatever mode it was
        // given.
        QFile::setPermissions(bad, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Equal bytes show the copy was taken before the save replaced the file.
        EXPECT_EQ(ReadAll(bad), c.Content);
        TBRegistryFileStore reopened(path);
        // After one save the file is clean: reopening reports None and reads back the port 25 just
        // written.
        EXPECT_EQ(reopened.Problem(), TBStoreProblem::None);
        EXPECT_EQ(ReadPort(reopened), 25);
    }
}

TEST(TBRegistryFileStore, FifoOrFolderIsNeitherWaitedForNorReplaced) {
    QTemporaryDir dir;
    const QString fifo = dir.path() + QStringLiteral("/fifo.reg");
    const QString folder = dir.path() + QStringLiteral("/folder.reg");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString &path : {fifo, folder}) {
        SCOPED_TRACE(path.toStdString());
        // Opening a FIFO for reading normally blocks until a writer appears, so the store must
        // detect NotRegularFile here and return instead of waiting.
        TBRegistryFileStore store(path);
        EXPECT_EQ(store.Problem(), TBStoreProblem::NotRegularFile);
        // An empty copy name means these paths are never copied aside.
        EXPECT_EQ(store.BadCopyFileName(), QString());
        EXPECT_FALSE(WritePort(store, 25));
        // The path still exists and is still not a regular file, so the refused write did not
        // replace it.
        EXPECT_FALSE(QFileInfo(path).isFile());
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}

TEST(TBRegistryFileStore, FolderThatCannotBeWrittenRefusesWrites) {
    QTemporaryDir dir;
    // The owner can list and enter the folder but cannot create entries in it, so neither the file
    // nor any temporary file can be made there.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    WithoutFileOverride asUser;
    TBRegistryFileStore store(dir.path() + QStringLiteral("/portwend.reg"));
    EXPECT_FALSE(WritePort(store, 25));
    EXPECT_EQ(ReadPort(store), std::nullopt);
}

TEST(TBRegistryFileStore, PathThatCannotBeAFolderRefusesWrites) {
    QTemporaryDir dir;
    WriteAll(dir.path() + QStringLiteral("/file"), "x");
    // "file" is a regular file, so the folder that the path needs can never be created.
    TBRegistryFileStore store(dir.path() + QStringLiteral("/file/portwend.reg"));
    EXPECT_FALSE(WritePort(store, 25));
    EXPECT_EQ(ReadPort(store), std::nullopt) << "a refused write leaves the store as it was";
}
