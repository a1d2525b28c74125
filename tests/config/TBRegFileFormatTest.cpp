/*
 * Checks ParseRegFile and SerializeRegFile. A serialised tree must parse back unchanged, and a
 * UTF-16 export with CRLF line ends and a continued hex line must read correctly. Each malformed
 * line is skipped and counted without ending its section, input that is not a settings file gives
 * no header and an empty tree, and values outside a valid section are dropped. SampleTree builds
 * one key with a value of every kind plus two subkeys, and ExpectSameTree compares trees by name,
 * value list and children in order.
 */
#include "TBRegFileFormat.h"

#include <gtest/gtest.h>

namespace {
const QStringList ProgramPath{QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("SOFTWARE"),
                              QStringLiteral("Tallbeck"), QStringLiteral("Portwend")};

TBRegistryKey SampleTree() {
    TBRegistryKey root;
    TBRegistryKey &program = root.FindOrCreate(ProgramPath);
    program.SetValue(TBRegistryValue::MakeDWord(QStringLiteral("Port"), 25));
    program.SetValue(TBRegistryValue::MakeString(QStringLiteral("Language"), QStringLiteral("Svenska åäö")));
    program.SetValue(TBRegistryValue::MakeString(QStringLiteral("ProxyPassword"), QStringLiteral(R"(p"a\ss=;[x])")));
    // Line breaks, a tab and two trailing NULs check that such characters survive the text form.
    program.SetValue(TBRegistryValue::MakeString(QStringLiteral("Multi"),
                                                 QStringLiteral("line1\r\nline2\ttab") + QChar(0) + QChar(0)));
    TBRegistryValue expand;
    expand.Name = QStringLiteral("Path");
    expand.Kind = TBValueKind::ExpandString;
    expand.Text = QStringLiteral("%HOME%\\mail");
    program.SetValue(expand);
    TBRegistryValue blob;
    blob.Name = QStringLiteral("Blob");
    blob.Kind = TBValueKind::Other;
    blob.OtherType = 3;
    blob.OtherBytes = QByteArray(100, '\x7f');
    program.SetValue(blob);
    program.ChildOrCreate(QStringLiteral("SMTP_0"))
        .SetValue(TBRegistryValue::MakeString(QStringLiteral("Name"), QStringLiteral("Office")));
    // A subkey with no values must come back too.
    program.ChildOrCreate(QStringLiteral("Empty"));
    return root;
}

void ExpectSameTree(const TBRegistryKey &a, const TBRegistryKey &b) {
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Values(), b.Values()) << a.Name.toStdString();
    // The assertion on the count stops the test before the loop could index past the shorter child
    // list.
    ASSERT_EQ(a.Children().size(), b.Children().size()) << a.Name.toStdString();
    for (size_t i = 0; i < a.Children().size(); ++i)
        ExpectSameTree(*a.Children()[i], *b.Children()[i]);
}
} // namespace

TEST(TBRegFileFormat, RoundTripKeepsEveryValueKind) {
    const TBRegistryKey tree = SampleTree();
    const QByteArray text = SerializeRegFile(tree);
    const TBRegParseResult parsed = ParseRegFile(text);
    EXPECT_TRUE(parsed.Clean());
    ExpectSameTree(parsed.Root, tree);
    EXPECT_FALSE(text.contains('\r')) << "LF line ends only";
    EXPECT_TRUE(text.startsWith("Windows Registry Editor Version 5.00\n"));
    // 25 is 0x19, written as eight hex digits.
    EXPECT_TRUE(text.contains("\"Port\"=dword:00000019\n"));
    // Only the quote and the backslash are escaped; the equals sign, semicolon and brackets stay
    // literal inside the string.
    EXPECT_TRUE(text.contains(R"("ProxyPassword"="p\"a\\ss=;[x]")"));
}

TEST(TBRegFileFormat, ReadsWhatTheWindowsEditorExports) {
    const QString exported = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\r\n"
                                            "\"CheckSeconds\"=dword:0000003c\r\n"
                                            "\"Name\"=\"Caf\u00e9\"\r\n"
                                            "\"Exp\"=hex(2):25,00,41,00,\\\r\n  25,00,00,00\r\n"
                                            "@=\"default\"\r\n");
    QByteArray utf16("\xFF\xFE");
    // Writing each character's low byte, then its high byte, after the FF FE mark gives
    // little-endian UTF-16. Every character here fits in one 16-bit unit.
    for (QChar c : exported) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    const TBRegParseResult parsed = ParseRegFile(utf16);
    ASSERT_TRUE(parsed.Clean());
    TBRegistryKey root = parsed.Root;
    const TBRegistryKey *program = root.Find(ProgramPath);
    ASSERT_NE(program, nullptr);
    // Value names are looked up without regard to case, and 0x3c is 60.
    EXPECT_EQ(program->Value(QStringLiteral("checkseconds"))->DWord, 60u);
    EXPECT_EQ(program->Value(QStringLiteral("Name"))->Text, QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(program->Value(QStringLiteral("Exp"))->Kind, TBValueKind::ExpandString);
    // The hex(2) bytes continue over a backslash line break and decode as UTF-16LE to "%A%", with
    // the terminating NUL dropped.
    EXPECT_EQ(program->Value(QStringLiteral("Exp"))->Text, QStringLiteral("%A%"));
    // "@" is the key's default value, found under the empty name.
    EXPECT_EQ(program->Value(QString())->Text, QStringLiteral("default"));
}

TEST(TBRegFileFormat, BadLinesAreSkippedAndCounted) {
    struct Case {
        const char *Line;
        bool Accepted;
    };
    // A short dword is accepted, but nine digits or non-hex digits are not. hex(4) needs exactly
    // four bytes, a "-" deletion is counted as skipped, and a comment is accepted without being
    // counted.
    const std::vector<Case> cases{
        {"\"A\"=dword:1", true},
        {"\"A\"=dword:123456789", false},
        {"\"A\"=dword:xyz", false},
        {"\"A\"=\"unterminated", false},
        {"\"A\"=\"trailing\" junk", false},
        {"\"A\"=\"bad \\n escape\"", false},
        {"\"A\"=hex:0g", false},
        {"\"A\"=hex:01,", false},
        {"\"A\"=hex(4):01,02", false},
        {"\"A\"=hex(4):19,00,00,00", true},
        {"\"A\"=-", false},
        {"\"A\"", false},
        {"garbage", false},
        {"; a comment", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Line);
        // The line under test sits between a valid section and a good value. So the count shows
        // whether that one line was skipped, and the lookup of "B" shows parsing went on after it.
        const QByteArray file = QByteArray("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n") + c.Line +
                                "\n\"B\"=\"kept\"\n";
        const TBRegParseResult parsed = ParseRegFile(file);
        EXPECT_TRUE(parsed.HeaderFound);
        EXPECT_EQ(parsed.SkippedLines, c.Accepted ? 0 : 1);
        TBRegistryKey root = parsed.Root;
        ASSERT_NE(root.Find({QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("K")}), nullptr);
        EXPECT_EQ(
            root.Find({QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("K")})->Value(QStringLiteral("B"))->Text,
            QStringLiteral("kept"));
    }
}

TEST(TBRegFileFormat, NotASettingsFile) {
    const std::vector<QByteArray> inputs{QByteArray("hello world\n[x]\n"), QByteArray("\x00\x01\x02", 3),
                                         QByteArray(MaxRegFileBytes + 1, 'a')};
    for (const QByteArray &input : inputs) {
        const TBRegParseResult parsed = ParseRegFile(input);
        EXPECT_FALSE(parsed.HeaderFound);
        EXPECT_TRUE(parsed.Root.IsEmpty());
    }
}

TEST(TBRegFileFormat, ValuesOutsideAnyValidSectionAreSkipped) {
    const QByteArray file =
        "REGEDIT4\n\"Early\"=\"x\"\n[-HKEY_LOCAL_MACHINE\\Gone]\n\"Late\"=\"y\"\n[HKEY_LOCAL_MACHINE\\Ok\n";
    const TBRegParseResult parsed = ParseRegFile(file);
    EXPECT_TRUE(parsed.HeaderFound);
    // The four skipped lines are the value before any section, the deletion section header, the
    // value under it, and the section header missing its closing bracket; REGEDIT4 still counts as
    // a header.
    EXPECT_EQ(parsed.SkippedLines, 4);
    EXPECT_TRUE(parsed.Root.IsEmpty());
}
