/*
 * Checks TBSambaConf's reading and rewriting of smb.conf text against two shared case tables and,
 * where testparm is installed, against what Samba itself reads from the same bytes. Each ReadCase
 * pairs raw file text with the workgroup that GlobalValue should return. Each RewriteCase pairs
 * text before and after WithGlobalValue sets the workgroup to OFFICE. Both tables are built once
 * as function-local statics and are used both by the parser tests and by AgreesWithTestparm, so a
 * case added to either table is also checked against testparm. Parse must succeed before either
 * query is made.
 */
#include "TBSambaConf.h"

#include "WorkgroupTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {
// One read case. Name labels the SCOPED_TRACE output and Text holds the raw file bytes. In
// Workgroup, std::nullopt is kept apart from an empty QByteArray, which means the parameter is
// present with an empty value, as in the "empty value" case.
struct ReadCase {
    const char *Name;
    QByteArray Text;
    std::optional<QByteArray> Workgroup; // nothing: absent
};

// Built on the first call and kept for the rest of the process. The cases show these rules:
// section and parameter names match without regard to case or blanks, so "Work Group" equals
// "workgroup". A run of blanks in a value shrinks to its first character, so four spaces become
// one space and two tabs one tab, giving "a b\tc". A trailing backslash joins the next line as it
// is, so "ab", "cd" and "  ef" give "abcd  ef", which the blank rule turns into "abcd ef".
const std::vector<ReadCase> &ReadCases() {
    // More rules from the cases: a line starting with ; or # is skipped even when it ends in a
    // backslash, while a ; after a value stays in it. Lines before any header count as global. Of
    // several [global] sections, the value read last wins.
    static const std::vector<ReadCase> cases{
        {"plain", "[global]\n\tworkgroup = HOMENET\n", "HOMENET"},
        {"no blanks", "[global]\nworkgroup=home\n", "home"},
        {"case and blanks in the name", "[ Glo Bal ]\n  Work Group   =   office  \n", "office"},
        {"blank runs count once", "[global]\nworkgroup = a    b\t\tc  \n", "a b\tc"},
        {"continued value", "[global]\nworkgroup = ab\\\ncd\\\n  ef\n", "abcd ef"},
        {"continued name", "[global]\n   work\\\ngroup = split\n", "split"},
        {"continuation with CR LF", "[global]\r\nworkgroup = a\\\r\nb\r\n", "ab"},
        {"comments never continue", "[global]\n# c\\\nworkgroup = y\n", "y"},
        {"commented values", "[global]\n  ; workgroup = x\n  # workgroup = y\n", std::nullopt},
        {"text after ] is ignored", "[global] trailing\nworkgroup = q\n", "q"},
        {"share values are not global", "[global]\n[homes]\nworkgroup = r\n", std::nullopt},
        {"the last [global] value wins", "[global]\nworkgroup = a\n[x]\n[global]\nworkgroup = b\n", "b"},
        {"lines before any section are global", "workgroup = early\n[homes]\n", "early"},
        {"a line without = is ignored", "[global]\nworkgroup\n", std::nullopt},
        {"empty value", "[global]\nworkgroup =\n", ""},
        {"semicolon inside the value stays", "[global]\nworkgroup=z ; c\n", "z ; c"},
        {"byte-order mark", "\xEF\xBB\xBF[global]\nworkgroup = bom\n", "bom"},
        {"no final line end", "[global]\nworkgroup = last", "last"},
        {"empty file", "", std::nullopt},
    };
    return cases;
}

// Before is parsed. After is the exact byte output expected from WithGlobalValue("workgroup",
// "OFFICE"), and it must read back as OFFICE.
struct RewriteCase {
    const char *Name;
    QByteArray Before;
    QByteArray After;
};

// Only the line that holds the effective value is replaced. That line keeps its name spelling, its
// indent and the spacing up to the value, but text after the value such as "; note" is dropped. An
// empty value gets one blank after the =, and a continued line becomes one line. Without a global
// value, a line goes right after the [global] header, with the indent of the section's first value
// line, or a tab when the section has none. Without any [global] section, a header and the line go
// first, after a byte-order mark if there is one. Line ends follow the file.
const std::vector<RewriteCase> &RewriteCases() {
    static const std::vector<RewriteCase> cases{
        {"value replaced, rest kept", "[global]\n\tworkgroup = HOME\n\tserver string = x\n",
         "[global]\n\tworkgroup = OFFICE\n\tserver string = x\n"},
        {"spelling and spacing kept", "   Work Group   =   home  ; note\n[homes]\n",
         "   Work Group   =   OFFICE\n[homes]\n"},
        {"no blanks kept", "[global]\nworkgroup=HOME\n", "[global]\nworkgroup=OFFICE\n"},
        {"empty value", "[global]\nworkgroup =\n", "[global]\nworkgroup = OFFICE\n"},
        {"CR LF kept", "[global]\r\nworkgroup = A\r\nx = 1\r\n", "[global]\r\nworkgroup = OFFICE\r\nx = 1\r\n"},
        {"continued value becomes one line", "[global]\nworkgroup = ab\\\n  cd\nx = 1\n",
         "[global]\nworkgroup = OFFICE\nx = 1\n"},
        {"= on a continuation line", "[global]\nwork\\\ngroup = A\n", "[global]\nworkgroup = OFFICE\n"},
        {"only the effective line", "[global]\nworkgroup = A\n[global]\nworkgroup = B\n",
         "[global]\nworkgroup = A\n[global]\nworkgroup = OFFICE\n"},
        {"added after the header with the section's indent", "# c\n[global]\n   server string = s\n[homes]\n",
         "# c\n[global]\n   workgroup = OFFICE\n   server string = s\n[homes]\n"},
        {"added with CR LF", "[global]\r\n  x = 1\r\n", "[global]\r\n  workgroup = OFFICE\r\n  x = 1\r\n"},
        {"added to a header without line end", "[global]", "[global]\n\tworkgroup = OFFICE\n"},
        {"comments are not values", "[global]\n; workgroup = X\n#workgroup = Y\n",
         "[global]\n\tworkgroup = OFFICE\n; workgroup = X\n#workgroup = Y\n"},
        {"a share's value is left alone", "[global]\n[data]\nworkgroup = X\n",
         "[global]\n\tworkgroup = OFFICE\n[data]\nworkgroup = X\n"},
        {"no [global]: one is added first", "[homes]\npath = /x\n",
         "[global]\n\tworkgroup = OFFICE\n[homes]\npath = /x\n"},
        {"empty file", "", "[global]\n\tworkgroup = OFFICE\n"},
        {"after the byte-order mark", "\xEF\xBB\xBF[homes]\r\n",
         "\xEF\xBB\xBF[global]\r\n\tworkgroup = OFFICE\r\n[homes]\r\n"},
        {"implicit global", "workgroup = A\n[homes]\n", "workgroup = OFFICE\n[homes]\n"},
    };
    return cases;
}
} // namespace

// Each case gets a fresh TBSambaConf. The lookup is made under two spellings so that name matching
// is checked without regard to case or blanks.
TEST(TBSambaConf, ReadsGlobalValuesAsSambaDoes) {
    for (const ReadCase &c : ReadCases()) {
        SCOPED_TRACE(c.Name);
        TBSambaConf conf;
        ASSERT_TRUE(conf.Parse(c.Text));
        EXPECT_EQ(conf.GlobalValue("workgroup"), c.Workgroup);
        EXPECT_EQ(conf.GlobalValue("WORK GROUP"), c.Workgroup);
    }
}

// An opening [ without a ] on the same line makes Parse return false, even when a ] follows on the
// next line. The same object then accepts valid text, so a refused parse does not block later
// calls.
TEST(TBSambaConf, SectionHeaderWithoutCloseIsRefused) {
    TBSambaConf conf;
    EXPECT_FALSE(conf.Parse("[global\nworkgroup = x\n"));
    EXPECT_FALSE(conf.Parse("[global]\n[homes\n]\n"));
    EXPECT_TRUE(conf.Parse("[global]\n"));
}

// The exact bytes are compared first. The output is then parsed again to show that the rewritten
// line is the one that takes effect.
TEST(TBSambaConf, RewriteChangesOnlyTheWorkgroupLine) {
    for (const RewriteCase &c : RewriteCases()) {
        SCOPED_TRACE(c.Name);
        TBSambaConf conf;
        ASSERT_TRUE(conf.Parse(c.Before));
        const QByteArray after = conf.WithGlobalValue("workgroup", "OFFICE");
        EXPECT_EQ(after, c.After);
        TBSambaConf reread;
        ASSERT_TRUE(reread.Parse(after));
        EXPECT_EQ(reread.GlobalValue("workgroup"), QByteArray("OFFICE"));
    }
}

// Ties the expectations above to Samba's own reading by running testparm on the same bytes. Each
// case overwrites one file in a temporary folder.
TEST(TBSambaConf, AgreesWithTestparm) {
    if (TestparmProgram().isEmpty())
        GTEST_SKIP() << "testparm (samba-common-bin) is not installed";
    QTemporaryDir folder;
    const QString file = folder.path() + QStringLiteral("/smb.conf");
    for (const ReadCase &c : ReadCases()) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteBytes(file, c.Text));
        const auto view = RunTestparm(file);
        ASSERT_TRUE(view);
        // testparm shows the upper-cased value Samba uses, its default when absent.
        EXPECT_EQ(view->Workgroup,
                  c.Workgroup ? QString::fromUtf8(*c.Workgroup).toUpper() : QStringLiteral("WORKGROUP"));
    }
    // Every rewritten file must also give OFFICE. It is already upper case, so testparm's
    // upper-casing leaves the comparison exact.
    for (const RewriteCase &c : RewriteCases()) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteBytes(file, c.After));
        const auto view = RunTestparm(file);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->Workgroup, QStringLiteral("OFFICE"));
    }
    // The unclosed header that Parse refuses must also make testparm refuse the file, which
    // RunTestparm reports as an empty optional.
    ASSERT_TRUE(WriteBytes(file, "[global\nworkgroup = x\n"));
    EXPECT_FALSE(RunTestparm(file));
}
