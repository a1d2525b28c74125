/*
 * Tests TBRegistry on the in-memory TBMemoryStore. The fixture seeds the program key through a
 * full-access handle, and separate handles then read, list, delete or write. It covers value and
 * key names that match without regard to case, typed reads that yield nullopt for missing values
 * or values of another kind, read handles that never write, the order of subkey names, and a store
 * that refuses one chosen write.
 */
#include "TBRegistry.h"

#include <gtest/gtest.h>

namespace {
// Each test gets a fresh Store. All handles in a test share it, so a write through one handle is
// visible to the others.
struct Fixture : ::testing::Test {
    TBMemoryStore Store;

    // Creates ProgramKeyPath, failing the test if that is refused, and calls fill with the writer
    // positioned on that key.
    void Seed(const std::function<void(TBRegistry &)> &fill) {
        TBRegistry writer(KEY_ALL_ACCESS, Store);
        ASSERT_TRUE(writer.OpenKey(ProgramKeyPath, true));
        fill(writer);
    }
};
} // namespace

TEST_F(Fixture, TypedReadsFailOnMissingValueOrOtherKind) {
    Seed([](TBRegistry &r) {
        r.WriteInteger(QStringLiteral("Number"), -5);
        r.WriteString(QStringLiteral("Text"), QStringLiteral("25"));
        r.WriteBool(QStringLiteral("Flag"), true);
    });
    TBRegistry reader(KEY_READ, Store);
    ASSERT_TRUE(reader.OpenKeyReadOnly(ProgramKeyPath));
    // "number" finds "Number": value names match without regard to case.
    EXPECT_EQ(reader.ReadInteger(QStringLiteral("number")), -5);
    // The string "25" is not converted: a value of another kind reads as nullopt, just like a
    // missing one.
    EXPECT_EQ(reader.ReadInteger(QStringLiteral("Text")), std::nullopt);
    EXPECT_EQ(reader.ReadString(QStringLiteral("Number")), std::nullopt);
    EXPECT_EQ(reader.ReadBool(QStringLiteral("Flag")), true);
    EXPECT_EQ(reader.ReadInteger(QStringLiteral("Missing")), std::nullopt);

    // The Def helpers fall back to the given default on a kind mismatch, and to an empty string
    // when no default is given.
    EXPECT_EQ(ReadIntegerDef(reader, QStringLiteral("Text"), 25), 25);
    EXPECT_EQ(ReadStringDef(reader, QStringLiteral("Number"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ReadStringDef(reader, QStringLiteral("Missing")), QString());
    EXPECT_TRUE(ReadBoolDef(reader, QStringLiteral("Missing"), true));
}

TEST_F(Fixture, ReadOnlyHandleAndMissingKey) {
    TBRegistry reader(KEY_READ, Store);
    EXPECT_FALSE(reader.OpenKeyReadOnly(ProgramKeyPath));
    EXPECT_FALSE(reader.OpenKey(ProgramKeyPath, true)) << "a read handle never creates keys";
    EXPECT_FALSE(reader.ValueExists(QStringLiteral("Port")));
    EXPECT_EQ(ReadIntegerDef(reader, QStringLiteral("Port"), 25), 25);
    EXPECT_FALSE(reader.WriteInteger(QStringLiteral("Port"), 1));

    Seed([](TBRegistry &) {});
    ASSERT_TRUE(reader.OpenKeyReadOnly(ProgramKeyPath));
    EXPECT_FALSE(reader.WriteInteger(QStringLiteral("Port"), 1));
    // Seed's key creation is the only write that reached Store; both refused WriteInteger calls
    // add nothing to the count.
    EXPECT_EQ(Store.WriteCount(), 1) << "only the key creation was written";
}

TEST_F(Fixture, KeysValuesListingAndDeletion) {
    Seed([](TBRegistry &r) {
        for (const char *name : {"SMTP_10", "SMTP_Default", "SMTP_2", "SMTP_1", "Other"})
            r.OpenKey(QStringLiteral("\\") + ProgramKeyPath + QStringLiteral("\\") + QLatin1String(name), true);
        // Each OpenKey above moved the current key into the new subkey, so this absolute path
        // returns to the program key before its values are written.
        r.OpenKey(QStringLiteral("\\") + ProgramKeyPath, false);
        r.WriteString(QStringLiteral("IgnoreIP_0"), QStringLiteral("10.0.0.1"));
        r.WriteString(QStringLiteral("Port"), QStringLiteral("x"));
    });
    TBRegistry registry(KEY_ALL_ACCESS, Store);
    ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, false));
    // Numbered names come first in numeric order, so SMTP_10 follows SMTP_2; then come Other and
    // SMTP_Default.
    EXPECT_EQ(registry.GetKeyNames(), (QStringList{"SMTP_1", "SMTP_2", "SMTP_10", "Other", "SMTP_Default"}));
    EXPECT_EQ(registry.GetValueNames(), (QStringList{"IgnoreIP_0", "Port"}));
    // Deletion ignores case as well, and deleting the same key a second time fails because it is
    // already gone.
    EXPECT_TRUE(registry.DeleteKey(QStringLiteral("smtp_2")));
    EXPECT_FALSE(registry.DeleteKey(QStringLiteral("SMTP_2")));
    EXPECT_TRUE(registry.DeleteValue(QStringLiteral("PORT")));
    EXPECT_EQ(registry.GetValueNames(), QStringList{"IgnoreIP_0"});
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("SMTP_1"), false)) << "relative to the current key";
    EXPECT_EQ(registry.CurrentPath(), ProgramKeyPath + QStringLiteral("\\SMTP_1"));
}

TEST_F(Fixture, RefusedWriteChangesNothing) {
    Seed([](TBRegistry &r) { r.WriteInteger(QStringLiteral("Port"), 25); });
    // Counted from this call, the second write is refused: A is written, the Port write fails, B
    // is written, and Port keeps 25.
    Store.RefuseNthWrite(2);
    TBRegistry registry(KEY_ALL_ACCESS, Store);
    ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, false));
    EXPECT_TRUE(registry.WriteInteger(QStringLiteral("A"), 1));
    EXPECT_FALSE(registry.WriteInteger(QStringLiteral("Port"), 2525));
    EXPECT_TRUE(registry.WriteInteger(QStringLiteral("B"), 1));
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("Port")), 25);
}
