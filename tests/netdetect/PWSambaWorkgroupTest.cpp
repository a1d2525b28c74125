/*
 * Tests PWSambaWorkgroup on smb.conf files in a temporary folder. The checks cover reading the
 * workgroup, refusing both query and join for domain roles, rewriting only the workgroup line
 * while keeping mode, owner, symlink and an unchanged file, validating names, and calling the
 * reload program after a write. Each test installs bytes with Install and builds a
 * PWSambaWorkgroup on ConfFile, with an empty or recording reload program. It then compares the
 * file's bytes and the folder's entries. Where testparm is installed, Samba's own reading of the
 * same file is checked as well, so the expectations match Samba.
 */
#include "PWSambaWorkgroup.h"

#include "WorkgroupTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {
// Uses lstat, so a symlink is examined itself rather than its target. Info stays zeroed and Exists
// false when the path is missing.
struct StatusOf {
    explicit StatusOf(const QString &path) { Exists = ::lstat(QFile::encodeName(path).constData(), &Info) == 0; }
    struct stat Info {};
    bool Exists = false;
};

class PWSambaWorkgroupTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        ConfFile = Folder.path() + QStringLiteral("/smb.conf");
        ReloadLog = Folder.path() + QStringLiteral("/reload.log");
    }
    // A failed ASSERT here returns only from this helper. The calling test carries on, with the
    // failure already recorded.
    void Install(const QByteArray &bytes) { ASSERT_TRUE(WriteBytes(ConfFile, bytes)); }
    // A stand-in for smbcontrol that notes its arguments.
    QString RecordingReloadProgram() {
        // The script appends its arguments as one line to ReloadLog, so the log's contents show
        // each call. A missing log means it never ran.
        const QString script = Folder.path() + QStringLiteral("/smbcontrol");
        WriteBytes(script, "#!/bin/sh\necho \"$@\" >> '" + QFile::encodeName(ReloadLog) + "'\n");
        ::chmod(QFile::encodeName(script).constData(), 0755);
        return script;
    }
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show
    // up.
    QStringList FolderEntries() const {
        return QDir(Folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir Folder;
    QString ConfFile;
    QString ReloadLog;
};
} // namespace

TEST_F(PWSambaWorkgroupTest, QueryReadsTheWorkgroupOfAWorkgroupMember) {
    struct Case {
        const char *Name;
        QByteArray Conf; // empty: no file
        bool Found;
        const char *Workgroup;
    };
    // A missing workgroup line reads as WORKGROUP. An unclosed section header or an empty value
    // makes the query fail. Names come back upper-cased.
    const std::vector<Case> cases{
        {"fixture with workgroup", Fixture("workgroup.conf"), true, "HOMENET"},
        {"fixture without workgroup line", Fixture("no-workgroup.conf"), true, "WORKGROUP"},
        {"CR LF fixture", Fixture("crlf.conf"), true, "CRLFNET"},
        {"domain member fixture", Fixture("domain-member.conf"), false, ""},
        {"no smb.conf", QByteArray(), false, ""},
        {"file Samba refuses", "[global\nworkgroup = x\n", false, ""},
        {"empty workgroup", "[global]\nworkgroup =\n", false, ""},
        {"UTF-8 name", "[global]\nworkgroup = \xC3\xA4rzte\n", true, "\xC3\x84RZTE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the previous row's file, so the "no smb.conf" row really has none.
        QFile::remove(ConfFile);
        if (!c.Conf.isEmpty())
            Install(c.Conf);
        PWSambaWorkgroup samba(ConfFile, QString());
        // The sentinel shows that a failed query leaves the caller's string as it was.
        QString name = QStringLiteral("untouched");
        EXPECT_EQ(samba.QueryWorkgroup(name), c.Found);
        EXPECT_EQ(name, c.Found ? QString::fromUtf8(c.Workgroup) : QStringLiteral("untouched"));
    }
}

TEST_F(PWSambaWorkgroupTest, DomainRolesMakeTheQueryFail) {
    struct Case {
        const char *Global;
        bool InDomain;
    };
    // security = ads or domain, or any server role other than standalone or auto, counts as a
    // domain. Keys and values match in any case. standalone combined with security = ads still
    // counts as a domain.
    const std::vector<Case> cases{
        {"security = ads\nrealm = EXAMPLE.COM", true},
        {"security = domain", true},
        {"Security = ADS\nrealm = EXAMPLE.COM", true},
        {"security = user", false},
        {"security = auto", false},
        {"", false},
        {"server role = member server", true},
        {"server role = member", true},
        {"server role = dc", true},
        {"server role = active directory domain controller", true},
        {"server role = classic primary domain controller", true},
        {"server role = Classic Backup Domain Controller", true},
        {"server role = standalone server", false},
        {"server role = standalone\nsecurity = ads\nrealm = EXAMPLE.COM", true},
        {"server role = auto", false},
    };
    const bool checkWithTestparm = !TestparmProgram().isEmpty();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Global);
        Install("[global]\nworkgroup = office\n" + QByteArray(c.Global) + "\n");
        PWSambaWorkgroup samba(ConfFile, QString());
        QString name;
        EXPECT_EQ(samba.QueryWorkgroup(name), !c.InDomain);
        EXPECT_EQ(samba.JoinWorkgroup(QStringLiteral("OTHER")), !c.InDomain);
        if (checkWithTestparm) {
            // Reinstalled because a successful join above has already rewritten the workgroup to
            // OTHER.
            Install("[global]\nworkgroup = office\n" + QByteArray(c.Global) + "\n");
            const auto view = RunTestparm(ConfFile);
            ASSERT_TRUE(view);
            EXPECT_EQ(view->Role != QStringLiteral("ROLE_STANDALONE"), c.InDomain) << view->Role.toStdString();
        }
    }
}

TEST_F(PWSambaWorkgroupTest, JoinRewritesOnlyTheWorkgroupLine) {
    struct Case {
        const char *Fixture;
        QByteArray From;
        QByteArray To;
    };
    // The only bytes that may change: indentation and the line ending stay as they were. A file
    // with no workgroup line gets one inserted right after [global], indented with three spaces.
    const std::vector<Case> cases{
        {"workgroup.conf", "   workgroup = HOMENET\n", "   workgroup = OFFICE\n"},
        {"no-workgroup.conf", "[global]\n", "[global]\n   workgroup = OFFICE\n"},
        {"crlf.conf", "\tworkgroup = crlfnet\r\n", "\tworkgroup = OFFICE\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Fixture);
        const QByteArray before = Fixture(c.Fixture);
        // From occurs exactly once, so replace builds the expected file with only that spot
        // changed.
        ASSERT_EQ(before.count(c.From), 1);
        Install(before);
        PWSambaWorkgroup samba(ConfFile, QString());
        EXPECT_TRUE(samba.JoinWorkgroup(QStringLiteral("OFFICE")));
        QByteArray expected = before;
        expected.replace(c.From, c.To);
        EXPECT_EQ(ReadBytes(ConfFile), expected);
        QString name;
        EXPECT_TRUE(samba.QueryWorkgroup(name));
        EXPECT_EQ(name, QStringLiteral("OFFICE"));
        EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("smb.conf")}); // no temporary file left
        if (!TestparmProgram().isEmpty()) {
            const auto view = RunTestparm(ConfFile);
            ASSERT_TRUE(view);
            EXPECT_EQ(view->Workgroup, QStringLiteral("OFFICE"));
        }
    }
}

TEST_F(PWSambaWorkgroupTest, JoinKeepsTheFileMode) {
    for (mode_t mode : {0644, 0640, 0600, 0664}) {
        SCOPED_TRACE(mode);
        Install(Fixture("workgroup.conf"));
        ::chmod(QFile::encodeName(ConfFile).constData(), mode);
        PWSambaWorkgroup samba(ConfFile, QString());
        EXPECT_TRUE(samba.JoinWorkgroup(QStringLiteral("OFFICE")));
        EXPECT_EQ(StatusOf(ConfFile).Info.st_mode & 07777, mode);
    }
}

TEST_F(PWSambaWorkgroupTest, JoinKeepsTheFileOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand the file to another owner";
    Install(Fixture("workgroup.conf"));
    // Hands the file to another uid and gid, so the test can show the rewrite keeps them rather
    // than taking root's.
    ASSERT_EQ(::chown(QFile::encodeName(ConfFile).constData(), 65534, 65534), 0);
    ::chmod(QFile::encodeName(ConfFile).constData(), 0640);
    PWSambaWorkgroup samba(ConfFile, QString());
    EXPECT_TRUE(samba.JoinWorkgroup(QStringLiteral("OFFICE")));
    const StatusOf after(ConfFile);
    EXPECT_EQ(after.Info.st_uid, 65534u);
    EXPECT_EQ(after.Info.st_gid, 65534u);
    EXPECT_EQ(after.Info.st_mode & 07777, 0640u);
}

TEST_F(PWSambaWorkgroupTest, JoinThroughALinkRewritesItsTarget) {
    QDir(Folder.path()).mkdir(QStringLiteral("real"));
    const QString target = Folder.path() + QStringLiteral("/real/smb.conf");
    ASSERT_TRUE(WriteBytes(target, Fixture("workgroup.conf")));
    ASSERT_TRUE(QFile::link(target, ConfFile));
    PWSambaWorkgroup samba(ConfFile, QString());
    EXPECT_TRUE(samba.JoinWorkgroup(QStringLiteral("OFFICE")));
    // ConfFile stays a link, and the new text lands in the file it points to.
    EXPECT_TRUE(QFileInfo(ConfFile).isSymLink());
    EXPECT_TRUE(ReadBytes(target).contains("   workgroup = OFFICE\n"));
}

TEST_F(PWSambaWorkgroupTest, ReadOnlyFileFailsTheJoinAndStaysAsItWas) {
    Install(Fixture("workgroup.conf"));
    const QString reload = RecordingReloadProgram();
    const QStringList entries = FolderEntries();
    {
        // Makes the folder unwritable for this scope; the test skips with the helper's reason when
        // that cannot be done.
        ReadOnlyFolder readOnly(Folder.path());
        if (!readOnly.Failure.isEmpty())
            GTEST_SKIP() << readOnly.Failure.toStdString();
        PWSambaWorkgroup samba(ConfFile, reload);
        EXPECT_FALSE(samba.JoinWorkgroup(QStringLiteral("OFFICE")));
        QString name;
        EXPECT_TRUE(samba.QueryWorkgroup(name));
        EXPECT_EQ(name, QStringLiteral("HOMENET"));
    }
    // Outside the scope the folder is writable again, so this check reads the file as the failed
    // join left it.
    EXPECT_EQ(ReadBytes(ConfFile), Fixture("workgroup.conf"));
    // The listing was taken after the reload script was created, so a new ReloadLog would show up
    // here as a reload call.
    EXPECT_EQ(FolderEntries(), entries); // no temporary file, Samba not asked to reload
}

TEST_F(PWSambaWorkgroupTest, NothingIsJoinedWithoutAFileOrInADomain) {
    // With no file, the join fails without creating one. A domain member's file then stays byte
    // for byte the same, and no reload runs in either case.
    PWSambaWorkgroup samba(ConfFile, RecordingReloadProgram());
    EXPECT_FALSE(samba.JoinWorkgroup(QStringLiteral("OFFICE")));
    EXPECT_FALSE(QFile::exists(ConfFile));
    Install(Fixture("domain-member.conf"));
    EXPECT_FALSE(samba.JoinWorkgroup(QStringLiteral("OFFICE")));
    EXPECT_EQ(ReadBytes(ConfFile), Fixture("domain-member.conf"));
    EXPECT_FALSE(QFile::exists(ReloadLog));
}

TEST_F(PWSambaWorkgroupTest, OnlyNamesAWorkgroupCanHaveAreWritten) {
    struct Case {
        QString Name;
        bool Valid;
    };
    // Names of up to 15 characters pass and 16 fail. A non-ASCII name that is 16 bytes is refused
    // too, so the limit counts encoded bytes. A space inside a name is allowed. Leading or
    // trailing spaces, control characters, backslash, percent, and / : * ? " < > | are refused.
    const std::vector<Case> cases{
        {QStringLiteral("OFFICE"), true},
        {QStringLiteral("MY GROUP"), true},
        {QStringLiteral("FIFTEEN-CHARS-X"), true},
        {QString::fromUtf8("\xC3\x84RZTE"), true},
        {QString(), false},
        {QStringLiteral("SIXTEEN-CHARS-XY"), false},
        {QString::fromUtf8("\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"), false}, // 16 bytes
        {QStringLiteral("A\nB"), false},
        {QStringLiteral("A\n[homes]"), false},
        {QStringLiteral("A\\"), false},
        {QStringLiteral("%h"), false},
        {QStringLiteral(" LEAD"), false},
        {QStringLiteral("TRAIL "), false},
        {QStringLiteral("A/B"), false},
        {QStringLiteral("A:B"), false},
        {QStringLiteral("A*B"), false},
        {QStringLiteral("A?B"), false},
        {QStringLiteral("A\"B"), false},
        {QStringLiteral("A<B"), false},
        {QStringLiteral("A>B"), false},
        {QStringLiteral("A|B"), false},
        {QStringLiteral("A\tB"), false},
        {QStringLiteral("A\x7f"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        Install(Fixture("workgroup.conf"));
        PWSambaWorkgroup samba(ConfFile, QString());
        EXPECT_EQ(PWSambaWorkgroup::IsValidWorkgroupName(c.Name), c.Valid);
        EXPECT_EQ(samba.JoinWorkgroup(c.Name), c.Valid);
        if (!c.Valid) {
            EXPECT_EQ(ReadBytes(ConfFile), Fixture("workgroup.conf"));
        }
        QString name;
        EXPECT_TRUE(samba.QueryWorkgroup(name));
        // A valid name is read back upper-cased; a refused one leaves HOMENET in place.
        EXPECT_EQ(name, c.Valid ? c.Name.toUpper() : QStringLiteral("HOMENET"));
    }
}

TEST_F(PWSambaWorkgroupTest, SambaIsAskedToReloadAfterAJoin) {
    Install(Fixture("workgroup.conf"));
    PWSambaWorkgroup samba(ConfFile, RecordingReloadProgram());
    EXPECT_TRUE(samba.JoinWorkgroup(QStringLiteral("OFFICE")));
    // One successful join runs the program exactly once, with the arguments "all reload-config".
    EXPECT_EQ(ReadBytes(ReloadLog), QByteArray("all reload-config\n"));
    // Without the program the join still counts.
    PWSambaWorkgroup withoutTools(ConfFile, Folder.path() + QStringLiteral("/missing/smbcontrol"));
    EXPECT_TRUE(withoutTools.JoinWorkgroup(QStringLiteral("HOME")));
}

TEST_F(PWSambaWorkgroupTest, JoiningTheCurrentWorkgroupLeavesTheFileAlone) {
    Install(Fixture("workgroup.conf"));
    // An unchanged inode shows the file was neither replaced nor rewritten when the name already
    // matched.
    const ino_t inode = StatusOf(ConfFile).Info.st_ino;
    PWSambaWorkgroup samba(ConfFile, QString());
    EXPECT_TRUE(samba.JoinWorkgroup(QStringLiteral("HOMENET")));
    EXPECT_EQ(StatusOf(ConfFile).Info.st_ino, inode);
}

TEST(PWSambaWorkgroup, DefaultsAreTheSystemFileAndSmbcontrolWhenInstalled) {
    EXPECT_EQ(PWSambaWorkgroup::DefaultConfigFile(), QStringLiteral("/etc/samba/smb.conf"));
    const QString reload = PWSambaWorkgroup::DefaultReloadProgram();
    EXPECT_TRUE(reload.isEmpty() || reload.endsWith(QStringLiteral("/smbcontrol")));
    EXPECT_EQ(reload.isEmpty(), !QFileInfo::exists(QStringLiteral("/usr/bin/smbcontrol")) &&
                                    !QFileInfo::exists(QStringLiteral("/usr/sbin/smbcontrol")) &&
                                    !QFileInfo::exists(QStringLiteral("/bin/smbcontrol")) &&
                                    !QFileInfo::exists(QStringLiteral("/sbin/smbcontrol")));
}
