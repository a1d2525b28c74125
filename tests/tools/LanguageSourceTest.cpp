/*
 * Tests LanguageSourceReader and WriteLanguageSource, the text form of a LanguageStore. It covers
 * escapes, typed values, comments, nested section names and case-insensitive replacement of
 * repeated names. Rejected input must report the line at fault. A store built directly, holding
 * every byte value and edge-case numbers, must survive writing and reading back unchanged.
 */
#include "LanguageSourceReader.h"
#include "LanguageSourceWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
std::optional<LanguageStore> Read(const QByteArray &source) {
    return LanguageSourceReader().Read(source);
}

QByteArray Text(const std::optional<LanguageStore> &store, const QByteArray &section, const QByteArray &name) {
    return store ? store->ReadText(section, name).value_or("<none>") : "<rejected>";
}

TEST(LanguageSourceTest, ReadsSectionsValuesEscapesAndComments) {
    // The first line ends in CRLF and still gives "r". Comment lines start with ; or # even after
    // indentation. Blanks around the equals sign and at the line's end are trimmed. Edge spaces
    // therefore have to be written as the escape \s.
    const std::optional<LanguageStore> store = Read("RootValue=r\r\n"
                                                    "; a comment\n"
                                                    "  # another\n"
                                                    "\n"
                                                    "[StaticLanguage]\n"
                                                    "Error = Fehler  \n"
                                                    "Lines=one\\ntwo\\r\\n\\ttab\n"
                                                    "Blanks=\\s lead and trail \\s\n"
                                                    "Bytes=\\x00\\xFF\\\\\n"
                                                    "Umlaut=Grüße\n"
                                                    "Empty=\n"
                                                    "Flag:bool=true\n"
                                                    "Count:int=-2147483648\n"
                                                    "Ratio:double=0.1\n"
                                                    "Blob:binary=00 0A ff\n"
                                                    "List:multi=\n"
                                                    "+first\n"
                                                    "+\n"
                                                    "+\\sthird\n"
                                                    "Odd:type9=\n"
                                                    "Name\\x3Dwith\\x3Aodd=ok\n"
                                                    "[Outer\\\\Inner]\n"
                                                    "Deep=d\n");
    ASSERT_TRUE(store);
    EXPECT_EQ(Text(store, "", "RootValue"), "r");
    EXPECT_EQ(Text(store, "StaticLanguage", "Error"), "Fehler");
    EXPECT_EQ(Text(store, "StaticLanguage", "Lines"), "one\ntwo\r\n\ttab");
    EXPECT_EQ(Text(store, "StaticLanguage", "Blanks"), "  lead and trail  ");
    // This is checked on the raw Bytes, since the value holds a zero byte and 0xFF and is not
    // UTF-8 text.
    EXPECT_EQ(store->FindKey("StaticLanguage")->FindValue("Bytes")->Value.Bytes, QByteArray("\0\xFF\\", 3));
    EXPECT_EQ(Text(store, "StaticLanguage", "Umlaut"), "Grüße");
    EXPECT_EQ(Text(store, "StaticLanguage", "Empty"), "");
    EXPECT_EQ(Text(store, "StaticLanguage", "Flag"), "true");
    EXPECT_EQ(Text(store, "StaticLanguage", "Count"), "-2147483648");
    EXPECT_EQ(Text(store, "StaticLanguage", "Ratio"), "0.1");
    EXPECT_EQ(Text(store, "StaticLanguage", "Blob"), "454C 3 00 0A FF ");
    // ReadText joins list lines with CRLF after each one. A bare "+" gives an empty line, and
    // "+\sthird" keeps its leading space.
    EXPECT_EQ(Text(store, "StaticLanguage", "List"), "first\r\n\r\n third\r\n");
    // A typeN suffix keeps an arbitrary type code with no data.
    EXPECT_EQ(store->FindKey("StaticLanguage")->FindValue("Odd")->Value.Type, 9);
    // Escaping = and : lets a name contain the characters that otherwise end the name and start
    // the type.
    EXPECT_EQ(Text(store, "StaticLanguage", "Name=with:odd"), "ok");
    EXPECT_EQ(Text(store, "Outer\\Inner", "Deep"), "d");
}

TEST(LanguageSourceTest, ErrorsNameTheLine) {
    struct Row {
        const char *Name;
        QByteArray Source;
        int Line;
    };
    // 2147483648 is one past the largest qint32, while -2147483648 is accepted above. Codes of
    // types that have names may not be written as typeN. 256 does not fit the one-byte type. A
    // comment line ends a list, so a later "+" line is an error.
    const std::vector<Row> rows = {
        {"no equals sign", "[S]\nA=1\njust words\n", 3},
        {"unknown escape", "A=\\q\n", 1},
        {"cut-off hex escape", "A=\\x4\n", 1},
        {"escape at the end", "A=abc\\\n", 1},
        {"section with an empty name", "[A\\\\\\\\B]\n", 1},
        {"unknown type", "A:text=1\n", 1},
        {"bad boolean", "\nA:bool=yes\n", 2},
        {"integer too big", "A:int=2147483648\n", 1},
        {"integer with text", "A:int=12a\n", 1},
        {"bad double", "A:double=one\n", 1},
        {"binary without spaces", "A:binary=0A0B\n", 1},
        {"binary odd digit", "A:binary=0G\n", 1},
        {"multi with a value", "A:multi=x\n", 1},
        {"type code of a real type", "A:type3=\n", 1},
        {"type code too big", "A:type256=\n", 1},
        {"type with data", "A:type7=x\n", 1},
        {"plus line without a list", "A=1\n+x\n", 2},
        {"plus line after a comment", "A:multi=\n;c\n+x\n", 3},
        {"not UTF-8", "A=ok\nB=\xC3(\n", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        // A fresh reader per row keeps the error line and text of one row from leaking into the
        // next.
        LanguageSourceReader reader;
        EXPECT_FALSE(reader.Read(row.Source));
        EXPECT_EQ(reader.ErrorLine(), row.Line);
        EXPECT_FALSE(reader.ErrorText().isEmpty());
    }
}

// Names and section headers match without regard to case. "a:int" replaces "A" in place, with its
// type changed from string to int, and "[s]" reopens S. S therefore ends with two values, not
// three.
TEST(LanguageSourceTest, ALaterLineForTheSameNameWins) {
    const auto store = Read("[S]\nA=first\na:int=2\n[T]\n[s]\nB=b\n");
    ASSERT_TRUE(store);
    EXPECT_EQ(Text(store, "S", "A"), "2");
    EXPECT_EQ(Text(store, "S", "B"), "b");
    EXPECT_EQ(store->FindKey("S")->Entries.size(), 2u);
}

// The store is built directly, without the reader, so it can hold input no hand-written source
// would. This includes names with edge spaces, ;, =, : and bytes 0x01 and 0xFF, and a value with
// all 256 byte values plus trailing spaces. Everything must be escaped by the writer and undone by
// the reader.
TEST(LanguageSourceTest, WritingThenReadingGivesTheSameStoreForAnyBytes) {
    LanguageStore store;
    const QByteArray oddName(" ;odd=name:\x01\xFF ", 14);
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    everyByte += "  ";
    LanguageEntry &value = store.Root().Append(oddName, false);
    value.Value.Type = evtString;
    value.Value.Bytes = everyByte;
    // The key name holds brackets, a backslash and a trailing space. The true argument lets
    // OpenKey create the key, and it must not return null.
    LanguageEntry *section = store.OpenKey(QByteArray("[Sec]tion\\ Inner "), true);
    ASSERT_NE(section, nullptr);
    const auto add = [&](const QByteArray &name, quint8 type) -> LanguageValue & {
        LanguageEntry &entry = section->Append(name, false);
        entry.Value.Type = type;
        return entry.Value;
    };
    add("#hash", evtBoolean).Boolean = false;
    add("+plus", evtInt).Integer = std::numeric_limits<qint32>::min();
    // NaN, negative infinity, the smallest subnormal double and 1/3 only round-trip if the writer
    // prints doubles exactly and the reader accepts these spellings.
    add("NaN", evtDouble).Double = std::numeric_limits<double>::quiet_NaN();
    add("Inf", evtDouble).Double = -std::numeric_limits<double>::infinity();
    add("Tiny", evtDouble).Double = 5e-324;
    add("Third", evtDouble).Double = 1.0 / 3.0;
    add("Empty", evtBinary);
    add("Blob", evtBinary).Bytes = QByteArray("\x00\x7F\x80\xFF", 4);
    // The list lines hold an empty line, edge spaces, an embedded newline and a zero byte, none of
    // which may split or merge lines on the way back.
    add("List", evtMultiString).Lines = {"", " a ", "b\nc", QByteArray("\0", 1)};
    add("None", evtMultiString);
    add("Unknown", evtUnknown);
    add("Future", 200);
    add("", evtString).Bytes = "empty name";

    // The text of the read-back store must equal the written text, and each field must also match
    // below.
    const QByteArray source = WriteLanguageSource(store);
    const std::optional<LanguageStore> back = Read(source);
    ASSERT_TRUE(back) << source.toStdString();
    EXPECT_EQ(WriteLanguageSource(*back), source);
    const LanguageEntry *backValue = back->Root().FindValue(QByteArray(" ;odd=name:\x01\xFF ", 14));
    ASSERT_NE(backValue, nullptr);
    EXPECT_EQ(backValue->Name(), oddName);
    EXPECT_EQ(backValue->Value.Bytes, everyByte);
    const LanguageEntry *backSection = back->FindKey(QByteArray("[Sec]tion\\ Inner "));
    ASSERT_NE(backSection, nullptr);
    ASSERT_EQ(backSection->Entries.size(), section->Entries.size());
    for (size_t i = 0; i < section->Entries.size(); ++i) {
        const LanguageValue &a = section->Entries[i].Value;
        const LanguageValue &b = backSection->Entries[i].Value;
        SCOPED_TRACE(section->Entries[i].Name().toStdString());
        EXPECT_EQ(backSection->Entries[i].Name(), section->Entries[i].Name());
        EXPECT_EQ(b.Type, a.Type);
        EXPECT_EQ(b.Boolean, a.Boolean);
        EXPECT_EQ(b.Integer, a.Integer);
        // NaN never equals itself, so two NaNs count as a match.
        EXPECT_TRUE(b.Double == a.Double || (std::isnan(a.Double) && std::isnan(b.Double)));
        EXPECT_EQ(b.Bytes, a.Bytes);
        EXPECT_EQ(b.Lines, a.Lines);
    }
}
} // namespace
