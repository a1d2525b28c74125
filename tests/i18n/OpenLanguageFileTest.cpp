/*
 * Checks ParseLanguageFile and OpenLanguageFile against byte images built with
 * LanguageFileBuilder. Each image is a run of key records that open a section and value records
 * tagged with a type code. A parse yields a LanguageStore that ReadText queries by section and
 * name. A well-formed image must give a store, and any structural fault must reject the whole
 * image instead of giving part of a store. Cutting a valid image at every byte shows that only
 * record starts are acceptable end points. The last test covers the path-level opener with missing
 * files, folders, FIFOs and a written file.
 */
#include "OpenLanguageFile.h"

#include "LanguageFileBuilder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
using Builder = LanguageFileBuilder;

QByteArray Text(const std::optional<LanguageStore> &store, const QByteArray &section, const QByteArray &name) {
    return store ? store->ReadText(section, name).value_or("<none>") : "<rejected>";
}

TEST(OpenLanguageFileTest, ReadsEveryValueTypeIntoItsSection) {
    // One image with every value type. The empty key targets the root section, and a backslash
    // joins section levels. The records of type evtUnknown and of code 9 carry empty payloads,
    // which the parser accepts but stores no text for.
    const QByteArray bytes = Builder()
                                 .Key("")
                                 .Str("RootValue", "r")
                                 .Key("StaticLanguage")
                                 .Str("Error", "Fehler")
                                 .Bool("Flag", true)
                                 .Int("Count", -7)
                                 .Double("Ratio", 0.25)
                                 .Binary("Blob", QByteArray("\x01\xAB", 2))
                                 .Multi("Lines", {"a", "b"})
                                 .Raw("Nothing", evtUnknown, {})
                                 .Raw("Future", 9, {})
                                 .Key("StaticLanguage\\Deeper")
                                 .Str("Inner", "i")
                                 .Bytes;
    const std::optional<LanguageStore> store = ParseLanguageFile(bytes);
    ASSERT_TRUE(store);
    EXPECT_EQ(Text(store, "", "RootValue"), "r");
    EXPECT_EQ(Text(store, "StaticLanguage", "Error"), "Fehler");
    EXPECT_EQ(Text(store, "StaticLanguage", "Flag"), "true");
    EXPECT_EQ(Text(store, "StaticLanguage", "Count"), "-7");
    EXPECT_EQ(Text(store, "StaticLanguage", "Ratio"), "0.25");
    // The exact text form of a binary value is pinned here, with the two payload bytes appearing
    // as hex pairs that are each followed by a space.
    EXPECT_EQ(Text(store, "StaticLanguage", "Blob"), "454C 2 01 AB ");
    // A multi-string reads back with every line ended by CR LF, the last line included.
    EXPECT_EQ(Text(store, "StaticLanguage", "Lines"), "a\r\nb\r\n");
    EXPECT_EQ(Text(store, "StaticLanguage", "Nothing"), "<none>");
    EXPECT_EQ(Text(store, "StaticLanguage", "Future"), "<none>");
    EXPECT_EQ(Text(store, "StaticLanguage\\Deeper", "Inner"), "i");
}

// Each row gives an image, then the section and name to read, then the expected Text result.
// Several rows pin lookup rules. In "a value named twice", the second record is named "a ", yet it
// replaces "A". In "a section opened twice", "s" reopens "S". A path with an empty component makes
// the parser drop every later value, even after a valid key record, while earlier values stay.
TEST(OpenLanguageFileTest, RecordStructureCases) {
    struct Row {
        const char *Name;
        QByteArray Bytes;
        QByteArray Section;
        QByteArray Value;
        QByteArray Expected;
    };
    const std::vector<Row> rows = {
        {"empty file is an empty store", {}, "StaticLanguage", "LanguageName", "<none>"},
        {"only a root KeyRecord", Builder().Key("").Bytes, "", "x", "<none>"},
        {"values before the first KeyRecord belong to the root", Builder().Str("A", "root").Bytes, "", "A", "root"},
        {"a value named twice: the later record wins", Builder().Key("S").Str("A", "first").Str("a ", "second").Bytes,
         "S", "A", "second"},
        {"the later record also sets the type", Builder().Key("S").Str("A", "x").Int("A", 5).Bytes, "S", "A", "5"},
        {"leading backslash reaches the same section", Builder().Key("\\S").Str("A", "1").Bytes, "S", "A", "1"},
        {"trailing backslash reaches the same section", Builder().Key("S\\").Str("A", "1").Bytes, "S", "A", "1"},
        {"a section opened twice collects both", Builder().Key("S").Str("A", "1").Key("T").Key("s").Str("B", "2").Bytes,
         "S", "B", "2"},
        {"any non-zero kind byte is a KeyRecord", Builder().Key("S", '\x7F').Str("A", "1").Bytes, "S", "A", "1"},
        {"zero byte inside a string reads as what is before it",
         Builder().Key("S").Str("A", QByteArray("ab\0c", 4)).Bytes, "S", "A", "ab"},
        {"a path with an empty component stores nothing after it",
         Builder().Key("S").Str("A", "1").Key("S\\\\T").Str("B", "2").Bytes, "S", "B", "<none>"},
        {"skipping goes on past a later valid KeyRecord",
         Builder().Key("S\\\\T").Str("B", "2").Key("S").Str("C", "3").Bytes, "S", "C", "<none>"},
        {"values before the faulty KeyRecord stay", Builder().Key("S").Str("A", "1").Key("\\\\").Str("B", "2").Bytes,
         "S", "A", "1"},
        {"an empty multi-string reads as nothing", Builder().Key("S").Multi("M", {}).Bytes, "S", "M", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        // SCOPED_TRACE above makes a failing row report its Name.
        EXPECT_EQ(Text(ParseLanguageFile(row.Bytes), row.Section, row.Value), row.Expected);
    }
}

// Each row must make parsing fail outright rather than give a partial store. The Int32 fields are
// written raw, so lengths and counts can be negative or far past the end.
TEST(OpenLanguageFileTest, MalformedFilesAreRejected) {
    QByteArray negativeName;
    Builder::Int32(negativeName, -1);
    QByteArray hugeName;
    Builder::Int32(hugeName, 0x7FFFFFFF);
    QByteArray negativeString;
    Builder::Int32(negativeString, -5);
    QByteArray negativeCount;
    Builder::Int32(negativeCount, -1);
    QByteArray twoLinesOverrun;
    Builder::String(twoLinesOverrun, "abc");
    struct Row {
        const char *Name;
        QByteArray Bytes;
    };
    const std::vector<Row> rows = {
        {"negative name length", QByteArray(1, 0) + negativeName},
        {"name length beyond the end", QByteArray(1, 1) + hugeName + "abc"},
        {"negative size", Builder().Raw("A", evtString, "", -1).Bytes},
        {"size beyond the end", Builder().Raw("A", evtString, "\x01\x00\x00\x00x", 0x7FFFFFFF).Bytes},
        {"negative string length in the payload", Builder().Raw("A", evtString, negativeString).Bytes},
        {"negative binary count", Builder().Raw("A", evtBinary, negativeCount).Bytes},
        {"string shorter than its size", Builder().Raw("A", evtString, QByteArray("\x01\x00\x00\x00xy", 6)).Bytes},
        {"boolean of two bytes", Builder().Raw("A", evtBoolean, "\x01\x01").Bytes},
        {"int of three bytes", Builder().Raw("A", evtInt, "\x01\x02\x03").Bytes},
        {"double of four bytes", Builder().Raw("A", evtDouble, "\x01\x02\x03\x04").Bytes},
        {"multi-string line running past its size",
         Builder().Raw("A", evtMultiString, twoLinesOverrun, 5).Bytes + twoLinesOverrun.right(2)},
        {"unknown type with a payload", Builder().Raw("A", 0, "xy").Bytes},
        {"type code 7 with a payload", Builder().Raw("A", 7, "x").Bytes},
        {"malformed value even while skipping", Builder().Key("A\\\\B").Raw("A", evtString, "", -1).Bytes},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_FALSE(ParseLanguageFile(row.Bytes).has_value());
    }
}

// Replays the builder one record at a time to learn where each record ends. Every cut from 1 byte
// up to one byte short of the whole must then parse exactly when it falls on one of those ends.
TEST(OpenLanguageFileTest, EveryCutOffInsideARecordIsRejected) {
    const QByteArray whole = Builder()
                                 .Key("StaticLanguage")
                                 .Str("LanguageName", "German")
                                 .Bool("B", false)
                                 .Int("I", 1)
                                 .Double("D", 1.5)
                                 .Binary("X", "xy")
                                 .Multi("M", {"l1", "l2"})
                                 .Bytes;
    ASSERT_TRUE(ParseLanguageFile(whole));
    // Record starts are the only places where a cut leaves a complete file.
    std::vector<qsizetype> boundaries;
    Builder partial;
    partial.Key("StaticLanguage");
    boundaries.push_back(partial.Bytes.size());
    // The Multi record is left out because its end is whole.size(), which the cut loop never
    // reaches. A cut of 0 would be an empty file, which is accepted.
    for (auto step : std::vector<std::function<void(Builder &)>>{
             [](Builder &b) { b.Str("LanguageName", "German"); }, [](Builder &b) { b.Bool("B", false); },
             [](Builder &b) { b.Int("I", 1); }, [](Builder &b) { b.Double("D", 1.5); },
             [](Builder &b) { b.Binary("X", "xy"); }}) {
        step(partial);
        boundaries.push_back(partial.Bytes.size());
    }
    for (qsizetype cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
        EXPECT_EQ(ParseLanguageFile(whole.left(cut)).has_value(), atBoundary);
    }
}

TEST(OpenLanguageFileTest, UnreadableAndMissingFilesGiveNoStore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(OpenLanguageFile(dir.filePath("missing.portwendlanguage")));
    EXPECT_FALSE(OpenLanguageFile(dir.path())) << "a folder is not a language file";
    // A FIFO (also behind a link) is not waited for: nothing would ever write to it.
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // A symbolic link to the FIFO shows that the special-file check also applies when the named
    // path is only a link.
    ASSERT_TRUE(QFile::link(fifo, dir.filePath("fifo.portwendlanguage")));
    EXPECT_FALSE(OpenLanguageFile(dir.filePath("fifo.portwendlanguage")));
    const QString path = dir.filePath("ok.portwendlanguage");
    // A minimal file whose StaticLanguage section names the language, read back through the
    // path-level opener.
    ASSERT_TRUE(Builder::Language("German").WriteTo(path));
    EXPECT_EQ(Text(OpenLanguageFile(path), "StaticLanguage", "LanguageName"), "German");
}
} // namespace
