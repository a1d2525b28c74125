// `cmake --install` into a temporary DESTDIR under a prefix other than the configured one: everything
// lands under the prefix, the programs are stripped, and the installed program, run from there, finds
// its languages relative to itself. The desktop files pass the desktop's own validators.
#include "PortwendProcess.h"
#include "TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Every installed file must lie under DestDir plus this prefix; Installed() builds such paths.
const QString Prefix = QStringLiteral("/opt/portwend-test");
const QString AppId = QStringLiteral("org.portwend.Portwend");

// Ok is set only when the tool finished in time, exited normally and returned 0.
struct ToolRun {
    bool Ok = false;
    QString Output;
};

ToolRun RunTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = {}) {
    QProcess process;
    // An empty environment leaves the inherited one in place; Install passes the system
    // environment plus DESTDIR.
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    // Merged channels put stderr into Output, for failure messages and the W:/E: search.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A tool still running after two minutes counts as failed.
    const bool finished = process.waitForFinished(120000);
    return {finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QString::fromLocal8Bit(process.readAll())};
}

// Paths keep the leading slash after the root is cut. For example, root /tmp/x and
// /tmp/x/opt/portwend-test/bin/portwend give "/opt/portwend-test/bin/portwend". Hidden files are
// included so they must also lie under the prefix, and sorting keeps messages stable.
QStringList FilesUnder(const QString &root) {
    QStringList files;
    QDirIterator walk(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files << walk.next().mid(root.size());
    files.sort();
    return files;
}

class InstallTree : public PortwendProcessTest {
protected:
    QTemporaryDir DestDir;

    // For example, Installed("bin/portwend") gives DestDir + "/opt/portwend-test/bin/portwend".
    QString Installed(const QString &path) const { return DestDir.path() + Prefix + QLatin1Char('/') + path; }

    // cmake puts DESTDIR in front of the prefix, and --strip removes symbol tables; on failure the
    // tool's output is printed.
    void Install() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), DestDir.path());
        const ToolRun install = RunTool(
            QStringLiteral("cmake"),
            {QStringLiteral("--install"), BinaryDir(), QStringLiteral("--prefix"), Prefix, QStringLiteral("--strip")},
            environment);
        ASSERT_TRUE(install.Ok) << install.Output.toStdString();
    }
};
} // namespace

// Each listed file must be present, and other files are allowed. GTEST_SKIP runs after the file
// checks, so their failures still count when readelf is absent.
TEST_F(InstallTree, PutsEverythingUnderThePrefixStripped) {
    ASSERT_NO_FATAL_FAILURE(Install());
    const QStringList files = FilesUnder(DestDir.path());
    for (const QString &file : files)
        EXPECT_TRUE(file.startsWith(Prefix + QLatin1Char('/'))) << file.toStdString();
    const QStringList expected = {
        QStringLiteral("bin/portwend"),
        QStringLiteral("bin/portwend-lang"),
        QStringLiteral("libexec/portwend/portwend-bind"),
        QStringLiteral("share/portwend/Portwendhelp.html"),
        QStringLiteral("share/portwend/Translations/German.portwendlanguage"),
        QStringLiteral("share/applications/") + AppId + QStringLiteral(".desktop"),
        QStringLiteral("share/metainfo/") + AppId + QStringLiteral(".metainfo.xml"),
        QStringLiteral("share/icons/hicolor/scalable/apps/") + AppId + QStringLiteral(".svg"),
        QStringLiteral("share/icons/hicolor/16x16/apps/") + AppId + QStringLiteral(".png"),
        QStringLiteral("share/icons/hicolor/48x48/apps/") + AppId + QStringLiteral(".png"),
        QStringLiteral("share/icons/hicolor/256x256/apps/") + AppId + QStringLiteral(".png"),
        QStringLiteral("share/man/man1/portwend.1"),
        QStringLiteral("share/man/man1/portwend-lang.1"),
        QStringLiteral("lib/systemd/user/portwend.service"),
    };
    for (const QString &path : expected)
        EXPECT_TRUE(files.contains(Prefix + QLatin1Char('/') + path)) << path.toStdString();

    if (QStandardPaths::findExecutable(QStringLiteral("readelf")).isEmpty())
        GTEST_SKIP() << "readelf (binutils) is missing: cannot look for symbol tables";
    for (const QString &program : {QStringLiteral("bin/portwend"), QStringLiteral("bin/portwend-lang"),
                                   QStringLiteral("libexec/portwend/portwend-bind")}) {
        const ToolRun sections = RunTool(QStringLiteral("readelf"), {QStringLiteral("-S"), Installed(program)});
        ASSERT_TRUE(sections.Ok) << sections.Output.toStdString();
        // A program whose section list still contains .symtab was not stripped.
        EXPECT_FALSE(sections.Output.contains(QStringLiteral(".symtab"))) << program.toStdString();
    }
}

// The stored language is German and the program starts from its installed path, so the German
// startup line shows that it found the translations placed beside it.
TEST_F(InstallTree, InstalledProgramFindsItsLanguagesRelativeToItself) {
    ASSERT_NO_FATAL_FAILURE(Install());
    WriteStore(QuietValues() + "\"Language\"=\"German\"\n");
    auto program = Start({}, Installed(QStringLiteral("bin/portwend")));
    const QStringList lines = WaitForLineEnding(*program, QStringLiteral(")"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(Texts(lines).last().startsWith(QStringLiteral("Portwend gestartet (v")))
        << lines.join('\n').toStdString();
    Terminate(*program);
}

// The desktop file is checked from the source tree and the metainfo from the build tree, with
// --no-net keeping appstreamcli offline. Output must carry no W: or E: even when the tool exits 0.
// A missing tool skips the whole test, including any later check.
TEST(DesktopFiles, PassTheDesktopsValidators) {
    const QString source = SourceDir() + QStringLiteral("/resources/linux/");
    const QString built = BinaryDir() + QStringLiteral("/resources/linux/");
    struct Check {
        const char *Tool;
        QStringList Arguments;
    };
    const Check checks[] = {
        {"desktop-file-validate", {source + AppId + QStringLiteral(".desktop")}},
        {"appstreamcli",
         {QStringLiteral("validate"), QStringLiteral("--no-net"), built + AppId + QStringLiteral(".metainfo.xml")}},
    };
    for (const Check &check : checks) {
        SCOPED_TRACE(check.Tool);
        const QString tool = QStandardPaths::findExecutable(QLatin1String(check.Tool));
        if (tool.isEmpty())
            GTEST_SKIP() << check.Tool << " is missing";
        const ToolRun run = RunTool(tool, check.Arguments);
        EXPECT_TRUE(run.Ok) << run.Output.toStdString();
        EXPECT_FALSE(run.Output.contains(QStringLiteral("W:")) || run.Output.contains(QStringLiteral("E:")))
            << run.Output.toStdString();
    }
}
