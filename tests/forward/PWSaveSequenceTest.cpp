// The whole save sequence (settings, ignore list, profile list) against the real settings file: one
// file replacement, and after a refused write, a process that dies at any step or a kill at any moment
// the file holds the old content or the new, and no temporary file outlives the next start.
#include "EnglishTextsAndLog.h"
#include "ForwardTestSupport.h"
#include "PWIPNumbers.h"
#include "PWPortForward.h"
#include "PWSettings.h"
#include "TBFileAccess.h"
#include "TBRegistry.h"
#include "TBRegistryFileStore.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Everything one confirmed settings dialog writes.
struct Configuration {
    PWSettings Settings;
    PWIPNumbers Detector{QString()};
    PWPortForward Profiles{nullptr};

    // Fills one dialog's worth of values; each profile's server is its lowercased name plus
    // ".example" ("Home" gives "home.example"), while the default profile's server takes the
    // language as it is ("Deutsch" gives "Deutsch.example"), so Old and New differ in every part
    // they save.
    Configuration(const QString &language, const QString &password, const QStringList &ignored,
                  const QStringList &profiles) {
        Settings.Language = language;
        Settings.ProxySettings.ProxyPassword = password;
        Detector.IgnoreList = ignored;
        for (const QString &name : profiles) {
            auto profile = std::make_unique<PWPortForwardItem>();
            profile->Name = name;
            profile->Server = name.toLower() + QStringLiteral(".example");
            Profiles.Add(std::move(profile));
        }
        Profiles.DefaultProfile.Server = language + QStringLiteral(".example");
    }

    // The ignore list is written through the registry the sequence hands in, while the profiles
    // open their own registry with full access over the same store; the result is the sequence's
    // own success flag.
    bool Save(TBRegistryStore &store) {
        return SaveSettingsSequence(
            Settings, store, [&](TBRegistry &registry) { Detector.SaveIgnoreList(registry); },
            [&] {
                TBRegistry registry(KEY_ALL_ACCESS, store);
                Profiles.Save(registry);
            });
    }
};

class PWSaveSequenceTest : public testing::Test {
protected:
    // Saves Old, then New, to learn both byte images, and then puts the old bytes back so every
    // test starts from the old file; each store lives in its own block so it is gone before the
    // file is read back.
    void SetUp() override {
        Path = Folder.path() + QStringLiteral("/portwend.reg");
        {
            TBRegistryFileStore store(Path);
            ASSERT_TRUE(Old.Save(store));
        }
        OldBytes = ReadAll(Path);
        {
            TBRegistryFileStore store(Path);
            ASSERT_TRUE(New.Save(store));
            EXPECT_EQ(store.CommitCount(), 1) << "the whole sequence is one file replacement";
        }
        NewBytes = ReadAll(Path);
        // Without distinct images the old-or-new checks below could not tell which content
        // survived.
        ASSERT_NE(OldBytes, NewBytes);
        WriteAll(Path, OldBytes);
    }

    // How many value writes the new save makes over the old content.
    int WritesOfTheNewSave() {
        // Runs the new save on an in-memory copy of the file's snapshot, so the file itself is
        // untouched; the count is the number of points where the tests inject a failure or a
        // death.
        TBMemoryStore store(TBRegistryFileStore(Path).Snapshot());
        New.Save(store);
        return store.WriteCount();
    }

    // The names in the store's folder.
    QStringList FolderContent() const {
        // Hidden is included so a dot-named temporary file would also be listed.
        return QDir(Folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    EnglishTextsAndLog Texts;
    QTemporaryDir Folder;
    QString Path;
    Configuration Old{
        QStringLiteral("Deutsch"), QStringLiteral("old secret"), {"10.0.0.1", "10.0.0.2"}, {"Home", "Office", "Hotel"}};
    Configuration New{QStringLiteral("Svenska"), QStringLiteral("new secret"), {"10.9.9.9"}, {"Cafe", "Train"}};
    QByteArray OldBytes;
    QByteArray NewBytes;
};

} // namespace

TEST_F(PWSaveSequenceTest, RefusedWriteAnywhereKeepsTheOldFileWhole) {
    const int writes = WritesOfTheNewSave();
    ASSERT_GT(writes, 20);
    // The loop never restores the file, so ASSERT_EQ below ends it at the first changed file
    // rather than letting later rounds start from wrong content.
    for (int refused = 1; refused <= writes; ++refused) {
        SCOPED_TRACE(refused);
        TBRegistryFileStore store(Path);
        store.RefuseNthWrite(refused);
        EXPECT_FALSE(New.Save(store));
        EXPECT_EQ(store.CommitCount(), 0);
        ASSERT_EQ(ReadAll(Path), OldBytes);
        // Reading through the same store, not a new one, checks that its in-memory state was
        // rolled back too.
        TBRegistry reader(KEY_READ, store);
        reader.OpenKeyReadOnly(ProgramKeyPath);
        EXPECT_EQ(ReadStringDef(reader, QStringLiteral("Language")), QStringLiteral("Deutsch"))
            << "the store itself is back to what it held";
    }
}

TEST_F(PWSaveSequenceTest, ProcessDyingAtAnyStepLeavesOldOrNewAndNoTemporaryFile) {
    const int writes = WritesOfTheNewSave();
    // Both hooks below feed one counter, so steps 1 to writes are value writes and the next five
    // are file steps; with 30 writes, step 34 is the rename and step 35 the folder flush.
    constexpr int FileSteps = 5; // create, write, flush, rename, flush the folder
    constexpr int RenameStep = 4;
    for (int dieAt = 1; dieAt <= writes + FileSteps; ++dieAt) {
        SCOPED_TRACE(dieAt);
        // A previous child may have left the new bytes, so each round starts over from the old
        // file.
        WriteAll(Path, OldBytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int step = 0;
            // The child's _exit skips destructors and test teardown, so the store is abandoned as
            // in a crash; exit status 0 tells the parent the death came at the chosen step.
            const auto count = [&] {
                if (++step == dieAt)
                    ::_exit(0);
            };
            TBRegistryFileStore store(Path);
            store.SetWriteHook([&](int) { count(); });
            TBSetReplaceStepHook([&](TBReplaceStep) { count(); });
            // Reaching the end of the save means dieAt was never reached; the exit status 1 then
            // fails the parent's check.
            New.Save(store);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child died where it was told";
        // The test expects a death at the rename step or before it to leave the old file, and only
        // a death at the folder flush to leave the new one.
        EXPECT_EQ(ReadAll(Path), dieAt <= writes + RenameStep ? OldBytes : NewBytes);
        // Opening a store stands for the next start; after it the folder must hold nothing but the
        // settings file.
        TBRegistryFileStore restarted(Path);
        EXPECT_EQ(FolderContent(), QStringList{"portwend.reg"});
    }
}

TEST_F(PWSaveSequenceTest, KillAtRandomMomentsWhileSavingInALoop) {
    QElapsedTimer running;
    running.start();
    int kills = 0;
    // At most 40 kills or about 20 seconds, whichever comes first.
    for (; kills < 40 && running.elapsed() < 20000; ++kills) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Round 0 saves New over the old file, odd rounds save Old, so each round changes the
            // content.
            for (int round = 0;; ++round) {
                TBRegistryFileStore store(Path);
                (round % 2 ? Old : New).Save(store);
            }
        }
        ::usleep(useconds_t(1000 + QRandomGenerator::global()->bounded(30000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const QByteArray content = ReadAll(Path);
        // On failure the unexpected content is printed.
        ASSERT_TRUE(content == OldBytes || content == NewBytes) << content.toStdString();
        TBRegistryFileStore restarted(Path);
        ASSERT_EQ(FolderContent(), QStringList{"portwend.reg"});
        EXPECT_EQ(restarted.Problem(), TBStoreProblem::None);
    }
    // At least ten kills must fit in the time so the run actually tests something.
    EXPECT_GE(kills, 10);
}
