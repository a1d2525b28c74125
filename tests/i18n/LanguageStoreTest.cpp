/*
 * Table-driven tests of LanguageStore: how section and value names match, how backslash paths
 * resolve and how deep they may go, when a value becomes a key, how each value type reads as text,
 * when AddStringIfMissing adds, and that a copy is separate from its original.
 */
#include "LanguageStore.h"

#include <gtest/gtest.h>

namespace {
// Both the section (" section " against "Section") and the value name are trimmed of bytes up to
// 32 and folded only in a-z; a DEL byte (0x7F), an inner space or differing non-ASCII bytes keep
// names apart.
TEST(LanguageStoreTest, NamesFoldAsciiCaseAndTrimCodesUpTo32Only) {
    struct Row {
        QByteArray Stored;
        QByteArray Asked;
        bool Found;
    };
    // Literals are split where the next letter could continue a hex escape: written together,
    // \x01E would be read as one byte. The explicit length 8 keeps the leading zero byte in the
    // name, and those eight bytes end with \x1F, so the trailing space is not part of it.
    const std::vector<Row> rows = {
        {"Error", "error", true},
        {"Error", "ERROR", true},
        {"Error", "  Error\t", true},
        {QByteArray("\0\x01"
                    "Error\x1F ",
                    8),
         "Error", true},
        {"Error", "Err or", false},
        {"Error", "Error\x7F", false},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "GR\xC3\x9C\xC3\x9F"
         "E",
         false}, // no folding beyond a-z
        {"Gr\xC3\xBC"
         "sse",
         "gR\xC3\xBC"
         "SSE",
         true},
        {"A_b-1", "a_B-1", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Stored.toHex().toStdString() + " / " + row.Asked.toHex().toStdString());
        // A fresh store per row keeps one row's name from matching another row's.
        LanguageStore store;
        store.AddStringIfMissing("Section", row.Stored, "text");
        EXPECT_EQ(store.ReadText(" section ", row.Asked).has_value(), row.Found);
    }
}

TEST(LanguageStoreTest, PathsIgnoreALeadingAndATrailingBackslashAndRefuseEmptyComponents) {
    struct Row {
        QByteArray Path;
        bool Opens;
    };
    // In these literals "\\" is one backslash, so "A\\\\B" is A, two backslashes, B, whose empty
    // middle component is refused; only one leading and one trailing separator are dropped.
    const std::vector<Row> rows = {
        {"A\\B", true},    {"\\A\\B", true},    {"A\\B\\", true},    {"\\a\\b\\", true},
        {"A\\\\B", false}, {"\\\\A\\B", false}, {"A\\B\\\\", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Path.toStdString());
        LanguageStore store;
        LanguageEntry *created = store.OpenKey("A\\B", true);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(store.OpenKey(row.Path, false) == created, row.Opens);
        EXPECT_EQ(store.FindKey(row.Path) == created, row.Opens);
    }
    // The empty path and a lone backslash name the root itself; creating along a refused path
    // returns null and leaves the root without entries.
    LanguageStore store;
    EXPECT_EQ(store.OpenKey("", false), &store.Root());
    EXPECT_EQ(store.OpenKey("\\", false), &store.Root());
    EXPECT_EQ(store.OpenKey("A\\\\B", true), nullptr);
    EXPECT_TRUE(store.Root().Entries.empty()) << "a refused path creates nothing";
    // Keys nest at most MaxDepth deep; a deeper path names no key.
    QByteArray deep = "K";
    // The loop adds MaxDepth-1 components to the first, so deep has exactly MaxDepth and is the
    // deepest key allowed; one more component is refused.
    for (qsizetype level = 1; level < LanguageStore::MaxDepth; ++level)
        deep += "\\K";
    EXPECT_NE(store.OpenKey(deep, true), nullptr);
    EXPECT_EQ(store.OpenKey(deep + "\\K", true), nullptr);
}

TEST(LanguageStoreTest, OpeningAPathThroughAValueTurnsTheValueIntoAKey) {
    LanguageStore store;
    store.AddStringIfMissing("", "Forms", "x");
    ASSERT_NE(store.OpenKey("Forms\\Main", true), nullptr);
    // Still one entry: the value was turned into a key in place, not joined by a key beside it.
    ASSERT_EQ(store.Root().Entries.size(), 1u);
    EXPECT_TRUE(store.Root().Entries[0].IsKey);
    EXPECT_FALSE(store.ReadText("", "Forms").has_value()) << "a key is not a value";
}

TEST(LanguageStoreTest, EveryValueTypeReadsAsTheTextOfTheTypeTable) {
    struct Row {
        const char *Name;
        LanguageValue Value;
        std::optional<QByteArray> Text;
    };
    // value gives a LanguageValue with only its type set; no keeps its default Boolean, which this
    // table expects to read "false".
    const auto value = [](quint8 type) {
        LanguageValue v;
        v.Type = type;
        return v;
    };
    LanguageValue yes = value(evtBoolean), no = value(evtBoolean), number = value(evtInt), text = value(evtString),
                  zero = value(evtString), lines = value(evtMultiString), block = value(evtBinary),
                  big = value(evtBinary), real = value(evtDouble), third = value(evtDouble), empty = value(evtBinary);
    yes.Boolean = true;
    number.Integer = -42;
    text.Bytes = "Fehler";
    zero.Bytes = QByteArray("ab\0cd", 5);
    lines.Lines = {"one", "", "two"};
    block.Bytes = QByteArray("\x00\x0A\xFF", 3);
    big.Bytes = QByteArray(300, '\x01');
    real.Double = 2.5;
    third.Double = 1.0 / 3.0;
    // Binary text is "454C", the byte count in hex, then each byte as two hex digits and a space:
    // 300 bytes give "454C 12C " and 300 times "01 ". Strings stop at the first zero byte, every
    // line of a multi-string, an empty one too, ends with CRLF, doubles keep 15 significant
    // digits, and unknown or unlisted type codes give no text.
    const std::vector<Row> rows = {
        {"unknown", value(evtUnknown), std::nullopt},
        {"code 7", value(7), std::nullopt},
        {"code 255", value(255), std::nullopt},
        {"true", yes, "true"},
        {"false", no, "false"},
        {"int", number, "-42"},
        {"string", text, "Fehler"},
        {"string with zero byte", zero, "ab"},
        {"multi", lines, "one\r\n\r\ntwo\r\n"},
        {"binary", block, "454C 3 00 0A FF "},
        {"empty binary", empty, "454C 0 "},
        {"binary count in hex", big, "454C 12C " + QByteArray("01 ").repeated(300)},
        {"double", real, "2.5"},
        {"double 15 digits", third, "0.333333333333333"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Value.ReadText(), row.Text);
    }
}

TEST(LanguageStoreTest, AddStringIfMissingKeepsAnExistingValueEvenWhenEmptyButNotASubkey) {
    LanguageStore store;
    // The empty value still counts as present, and the differently cased "erroradd" finds it, so
    // this add returns false.
    EXPECT_TRUE(store.AddStringIfMissing("StaticLanguage", "ErrorAdd", ""));
    EXPECT_FALSE(store.AddStringIfMissing("StaticLanguage", "erroradd", "You must..."));
    EXPECT_EQ(store.ReadText("StaticLanguage", "ErrorAdd"), QByteArray(""));

    // A subkey named Error does not count as an existing value: the add still succeeds and the
    // value reads back.
    ASSERT_NE(store.OpenKey("StaticLanguage\\Error", true), nullptr);
    EXPECT_TRUE(store.AddStringIfMissing("StaticLanguage", "Error", "Error"));
    EXPECT_EQ(store.ReadText("StaticLanguage", "Error"), QByteArray("Error"));
}

TEST(LanguageStoreTest, ACopyIsIndependentOfTheOriginal) {
    LanguageStore original;
    original.AddStringIfMissing("StaticLanguage", "A", "1");
    // Adding B to the copy leaves the original without it, while the copy keeps A.
    LanguageStore copy = original;
    copy.AddStringIfMissing("StaticLanguage", "B", "2");
    EXPECT_FALSE(original.ReadText("StaticLanguage", "B").has_value());
    EXPECT_EQ(copy.ReadString("StaticLanguage", "A"), QStringLiteral("1"));
}
} // namespace
