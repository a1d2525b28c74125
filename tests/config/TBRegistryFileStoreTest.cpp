#include "TBRegistryFileStore.h"

#include "TBRegistry.h"
#include "TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
bool WritePort(TBRegistryStore &store, qint32 port) {
    TBRegistry registry(KEY_ALL_ACCESS, store);
    return registry.OpenKey(ProgramKeyPath, true) && registry.WriteInteger(QStringLiteral("Port"), port);
}

std::optional<qint32> ReadPort(TBRegistryStore &store) {
    TBRegistry registry(KEY_READ, store);
    registry.OpenKeyReadOnly(ProgramKeyPath);
    return registry.ReadInteger(QStringLiteral("Port"));
}
} // namespace

TEST(TBRegistryFileStore, WritesAtomicallyWithOwnerOnlyMode) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/sub/portwend.reg");
    {
        TBRegistryFileStore store(path);
        ASSERT_TRUE(WritePort(store, 2525));
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(ReadAll(path).contains("\"Port\"=dword:000009dd"));
    TBRegistryFileStore reopened(path);
    EXPECT_EQ(ReadPort(reopened), 2525);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bad")));
}

TEST(TBRegistryFileStore, UnreadableContentIsKeptAsBadCopyBeforeTheFirstSave) {
    struct Case {
        const char *Name;
        QByteArray Content;
        bool KeepsValues;
    };
    const std::vector<Case> cases{
        {"garbage", QByteArray("\x01\x02 this is not a settings file\n"), false},
        {"truncated line", QByteArray("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
                                      "\"Language\"=\"Deutsch\"\n\"Name\"=\"Off"),
         true},
        {"huge line", QByteArray("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
                                 "\"Language\"=\"Deutsch\"\n\"X\"=\"") + QByteArray(4 * 1024 * 1024, 'x'),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/portwend.reg");
        WriteAll(path, c.Content);
        TBRegistryFileStore store(path);
        EXPECT_TRUE(store.HadUnreadableContent());
        TBRegistry reader(KEY_READ, store);
        reader.OpenKeyReadOnly(ProgramKeyPath);
        EXPECT_EQ(ReadStringDef(reader, QStringLiteral("Language")), c.KeepsValues ? QStringLiteral("Deutsch") : QString());
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bad"))) << "reading alone changes nothing";
        ASSERT_TRUE(WritePort(store, 25));
        EXPECT_EQ(ReadAll(path + QStringLiteral(".bad")), c.Content);
        EXPECT_EQ(ReadPort(store), 25);
        ASSERT_TRUE(WritePort(store, 26));
        EXPECT_EQ(ReadAll(path + QStringLiteral(".bad")), c.Content) << "the copy is made once";
    }
}

TEST(TBRegistryFileStore, FolderThatCannotBeWrittenRefusesWrites) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    TBRegistryFileStore store(dir.path() + QStringLiteral("/portwend.reg"));
    EXPECT_FALSE(WritePort(store, 25));
    EXPECT_EQ(ReadPort(store), std::nullopt);
}

TEST(TBRegistryFileStore, PathThatCannotBeAFolderRefusesWrites) {
    QTemporaryDir dir;
    WriteAll(dir.path() + QStringLiteral("/file"), "x");
    TBRegistryFileStore store(dir.path() + QStringLiteral("/file/portwend.reg"));
    EXPECT_FALSE(WritePort(store, 25));
    EXPECT_EQ(ReadPort(store), std::nullopt) << "a refused write leaves the store as it was";
}
