/*
 * Tests how PWPortForward saves its profile list to a registry store under ProgramKeyPath and
 * loads it back, using an in-memory store and, once, a file store. Store writes profile subkeys by
 * hand, Subkeys reads back the subkey names, and Fill builds a list from plain names. The
 * fixture's LoadInto and Save each run Load or Save on a fresh TBRegistry and check that no key is
 * left open afterwards. The tests fix which subkeys a save leaves, which keys a load takes and in
 * what order, and that a refused or read-only write leaves the stored list as it was.
 */
#include "PWPortForward.h"

#include "ForwardTestSupport.h"
#include "PWSettings.h"
#include "TBRegistry.h"
#include "TBRegistryFileStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {
// Every helper works under this one path. Store opens it with a leading backslash, and Subkeys
// opens it as given.
const QString Key = ProgramKeyPath;

// A null Name or Workgroup means that value is not written at all. A profile with no Name is how a
// test makes an incomplete profile, and a Workgroup is how it plants a stale extra value.
struct StoredProfile {
    QString Subkey;
    QString Name;
    QString Workgroup = QString();
};

// Writes profile subkeys by hand, as an older save or a user's edit may have left them.
void Store(TBRegistryStore &store, const std::vector<StoredProfile> &profiles) {
    TBRegistry registry(KEY_ALL_ACCESS, store);
    for (const StoredProfile &p : profiles) {
        ASSERT_TRUE(registry.OpenKey(QLatin1Char('\\') + Key + QLatin1Char('\\') + p.Subkey, true));
        if (!p.Name.isNull())
            registry.WriteString(QStringLiteral("Name"), p.Name);
        // Server, IP and Mask get the same fixed values in every stored profile, so only Name and
        // Workgroup differ between them.
        registry.WriteString(QStringLiteral("Server"), QStringLiteral("10.0.0.5"));
        registry.WriteString(QStringLiteral("IP"), QStringLiteral("10.0.0.0"));
        registry.WriteString(QStringLiteral("Mask"), QStringLiteral("255.0.0.0"));
        if (!p.Workgroup.isNull())
            registry.WriteString(QStringLiteral("Workgroup"), p.Workgroup);
        registry.CloseKey();
    }
}

// Returns the subkey names in the order the store lists them, or an empty list when the key is
// absent. The tests compare exact lists, so this order is checked as well.
QStringList Subkeys(TBRegistryStore &store) {
    TBRegistry registry(KEY_READ, store);
    return registry.OpenKeyReadOnly(Key) ? registry.GetKeyNames() : QStringList();
}

// Each name becomes one profile whose Server is the lower-cased name plus ".example", for example
// "Home" gives "home.example". No other field is set.
void Fill(PWPortForward &list, const QStringList &names) {
    for (const QString &name : names) {
        auto profile = std::make_unique<PWPortForwardItem>();
        profile->Name = name;
        profile->Server = name.toLower() + QStringLiteral(".example");
        list.Add(std::move(profile));
    }
}

class PWPortForwardStoreTest : public testing::Test {
protected:
    // Load must succeed even when nothing is stored, and it must close whatever key it opened.
    void LoadInto(PWPortForward &list, TBRegistryStore &store) {
        TBRegistry registry(KEY_READ, store);
        EXPECT_TRUE(list.Load(registry));
        EXPECT_FALSE(registry.HasCurrentKey());
    }
    // Returns Save's result so tests can expect failure, while still checking that even a failed
    // save closes its key.
    bool Save(const PWPortForward &list, TBRegistryStore &store) {
        TBRegistry registry(KEY_ALL_ACCESS, store);
        const bool saved = list.Save(registry);
        EXPECT_FALSE(registry.HasCurrentKey());
        return saved;
    }

    // Texts collects the log output, which tests read back with TakeLog.
    EnglishTextsAndLog Texts;
    // Memory is the in-memory store each test starts with. RefuseNthWrite on it makes one chosen
    // write fail.
    TBMemoryStore Memory;
};
} // namespace

// Save deletes every stored profile subkey, including ones with a lower-case prefix or a suffix
// after SMTP_Default. It then writes SMTP_0 to SMTP_2 in list order plus SMTP_Default. The
// unrelated "Other" key survives.
TEST_F(PWPortForwardStoreTest, SaveReplacesEveryProfileSubkey) {
    Store(Memory, {{"SMTP_7", "Old"},
                   {"SMTP_Default_old", "Older"},
                   {"smtp_3", "Lower", "STALE"},
                   {"SMTP_Default", QString()},
                   {"Other", "Not a profile"}});
    PWPortForward list(nullptr);
    Fill(list, {"Home", "Office", "Hotel"});
    // Gives the default profile a Server so that it round-trips separately from the list.
    list.DefaultProfile.Server = QStringLiteral("10.0.0.1");
    EXPECT_TRUE(Save(list, Memory));
    EXPECT_EQ(Subkeys(Memory), (QStringList{"SMTP_0", "SMTP_1", "SMTP_2", "Other", "SMTP_Default"}));

    PWPortForward back(nullptr);
    LoadInto(back, Memory);
    EXPECT_EQ(Names(back), (QStringList{"Home", "Office", "Hotel"}));
    EXPECT_EQ(back.DefaultProfile.Server, QStringLiteral("10.0.0.1"));
    // The name "Default" comes back although this test never set it.
    EXPECT_EQ(back.DefaultProfile.Name, QStringLiteral("Default"));
}

// SMTP_Work and the nameless SMTP_5 are loaded. SMTP_Default2, the lower-case smtp_9 and "Other"
// are not. The loaded order is SMTP_1, SMTP_5, SMTP_Work.
TEST_F(PWPortForwardStoreTest, LoadTakesEveryProfileKeyAndKeepsIncompleteOnesThroughASave) {
    Store(Memory, {{"SMTP_Work", "Work"},
                   {"SMTP_Default2", "Not loaded"},
                   {"SMTP_5", QString()}, // incomplete: no Name
                   {"SMTP_1", "One"},
                   {"smtp_9", "Lower case"},
                   {"Other", "Not a profile"}});
    PWPortForward list(nullptr);
    LoadInto(list, Memory);
    EXPECT_EQ(Names(list), (QStringList{"One", "", "Work"}));
    EXPECT_FALSE(list.Item(1)->IsValid());
    EXPECT_EQ(list.Item(1)->ListName(), QStringLiteral("(incomplete)"));
    // With default settings, SelectIndex refuses the incomplete profile.
    EXPECT_FALSE(list.SelectIndex(1, PWSettings())) << "never activated";
    // Skipping the keys that are not loaded writes nothing to the log.
    EXPECT_TRUE(Texts.TakeLog().isEmpty());

    EXPECT_TRUE(Save(list, Memory));
    // After the save the three profiles are renumbered SMTP_0 to SMTP_2 in loaded order. The keys
    // that were not loaded are gone, and "Other" stays.
    EXPECT_EQ(Subkeys(Memory), (QStringList{"SMTP_0", "SMTP_1", "SMTP_2", "Other", "SMTP_Default"}));
    PWPortForward back(nullptr);
    LoadInto(back, Memory);
    EXPECT_EQ(Names(back), (QStringList{"One", "", "Work"}));
    EXPECT_EQ(back.Item(1)->Server, list.Item(1)->Server) << "what the user wrote is kept";
}

// Nothing is stored, yet Load still succeeds (LoadInto expects true).
TEST_F(PWPortForwardStoreTest, MissingKeyLeavesAnEmptyListAndAnIncompleteDefault) {
    PWPortForward list(nullptr);
    LoadInto(list, Memory);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.DefaultProfile.Name, QStringLiteral("Default"));
    EXPECT_FALSE(list.DefaultProfile.IsValid());
}

TEST_F(PWPortForwardStoreTest, TwelveProfilesComeBackInTheirOrder) {
    QTemporaryDir folder;
    const QString file = folder.path() + QStringLiteral("/portwend.reg");
    QStringList names;
    for (int index = 0; index < 12; ++index)
        names << QStringLiteral("Net %1").arg(QChar(u'A' + (11 - index))); // names sort the other way round
    {
        // The block ends this store and list before the file is opened again, so the reload reads
        // from the file.
        TBRegistryFileStore store(file);
        PWPortForward list(nullptr);
        Fill(list, names);
        EXPECT_TRUE(Save(list, store));
    }
    TBRegistryFileStore reopened(file);
    QStringList expectedKeys;
    for (int index = 0; index < 12; ++index)
        expectedKeys << PWPortForwardItem::NumberedKeyName(index);
    EXPECT_EQ(Subkeys(reopened), expectedKeys + QStringList{"SMTP_Default"});
    PWPortForward back(nullptr);
    LoadInto(back, reopened);
    EXPECT_EQ(Names(back), names);
    // And a second save of what was loaded keeps it that way.
    EXPECT_TRUE(Save(back, reopened));
    PWPortForward again(nullptr);
    LoadInto(again, reopened);
    EXPECT_EQ(Names(again), names);
}

TEST_F(PWPortForwardStoreTest, StaleSubkeyInOtherCaseDoesNotLeakIntoTheSave) {
    // "smtp_1" is the same key as "SMTP_1" to the store; left in place it would keep its Workgroup and
    // its lower-case name, which the next load skips.
    Store(Memory, {{"smtp_1", "Lower", "STALE"}});
    PWPortForward list(nullptr);
    Fill(list, {"Home", "Office"});
    EXPECT_TRUE(Save(list, Memory));
    PWPortForward back(nullptr);
    LoadInto(back, Memory);
    EXPECT_EQ(Names(back), (QStringList{"Home", "Office"}));
    // The stale Workgroup from smtp_1 is removed, not merged into the profile saved under SMTP_1.
    EXPECT_EQ(back.Item(1)->Workgroup, QString());
}

TEST_F(PWPortForwardStoreTest, RefusedWriteKeepsTheStoredListWhole) {
    Store(Memory, {{"SMTP_0", "Home"}, {"SMTP_1", "Office"}});
    PWPortForward list(nullptr);
    Fill(list, {"Cafe", "Train", "Hotel"});
    // One write partway through the save is refused. Save must then report failure and leave the
    // earlier Home and Office profiles in place.
    Memory.RefuseNthWrite(9);
    EXPECT_FALSE(Save(list, Memory));
    PWPortForward back(nullptr);
    LoadInto(back, Memory);
    EXPECT_EQ(Names(back), (QStringList{"Home", "Office"}));
}

TEST_F(PWPortForwardStoreTest, ReadOnlyHandleWritesNothing) {
    Store(Memory, {{"SMTP_0", "Home"}});
    PWPortForward list(nullptr);
    Fill(list, {"Office"});
    TBRegistry readOnly(KEY_READ, Memory);
    // Save fails on a handle without write access and deletes nothing, so SMTP_0 is still the only
    // subkey.
    EXPECT_FALSE(list.Save(readOnly));
    EXPECT_EQ(Subkeys(Memory), QStringList{"SMTP_0"});
}
