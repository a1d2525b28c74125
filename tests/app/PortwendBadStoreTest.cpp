// Settings files that cannot be used, given to the real program: it starts at once on what it could
// read, says so once in the log, and keeps the original aside (or leaves what is not a file alone).
// The program runs on defaults here, so it runs in a network namespace of its own, where nothing
// outside the machine can be reached.
#include "PortwendProcess.h"
#include "TestFiles.h"

#include <QDir>

#include <functional>

#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {
using PortwendBadStore = PortwendProcessTest;

// Make creates the bad entry at the given path, Reason is the text expected inside the report's
// parentheses, and KeptAside says whether the original should reappear at path + ".bad".
struct BadStore {
    const char *Name;
    std::function<void(const QString &path)> Make;
    const char *Reason;
    bool KeptAside;
};

// A valid export header with CheckForUpdates set to 0; several cases build on it.
QByteArray Header() {
    return "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
           "\"CheckForUpdates\"=dword:00000000\n";
}

void Write(const QString &path, const QByteArray &bytes) {
    WriteAll(path, bytes);
}
} // namespace

TEST_F(PortwendBadStore, StartsAtOnceTellsOnceAndKeepsTheOriginal) {
    // unshare(CLONE_NEWNET) in the child needs root privileges, so the test is skipped for other
    // users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace of its own (CI runs as root)";
    QByteArray deep = Header() + "[HKEY_LOCAL_MACHINE";
    for (int level = 0; level < 100000; ++level)
        deep += "\\k";
    deep += "]\n";
    // "huge" is a 17 MiB comment line after the header, and "unreadable" is a valid file with
    // every permission removed.
    const std::vector<BadStore> cases{
        {"garbage", [](const QString &p) { Write(p, "\x01\x02 no settings here\n"); }, "it is not a settings file",
         true},
        {"truncated", [](const QString &p) { Write(p, Header() + "\"Language\"=\"Deu"); },
         "some of its lines could not be read", true},
        {"deep", [&](const QString &p) { Write(p, deep); }, "some of its lines could not be read", true},
        {"huge", [](const QString &p) { Write(p, Header() + ';' + QByteArray(17 * 1024 * 1024, 'x')); },
         "it is too large", true},
        {"unreadable",
         [](const QString &p) {
             Write(p, Header());
             // As root this mode alone would not stop reading, hence the capabilities dropped in
             // the child.
             QFile::setPermissions(p, {});
         },
         "it cannot be read", true},
        {"FIFO", [](const QString &p) { ::mkfifo(p.toLocal8Bit().constData(), 0600); }, "it is not a regular file",
         false},
        {"folder", [](const QString &p) { QDir().mkdir(p); }, "it is not a regular file", false},
    };
    for (const BadStore &bad : cases) {
        SCOPED_TRACE(bad.Name);
        QTemporaryDir home;
        const QString store = home.path() + QStringLiteral("/portwend.reg");
        bad.Make(store);
        // Read by the test, which keeps its root powers, so even the unreadable case yields its
        // bytes; a FIFO or folder gives empty bytes.
        const QByteArray original = QFileInfo(store).isFile() ? ReadAll(store) : QByteArray();

        QProcess portwend;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Runtime and state folders inside the temporary home keep each case apart from the others
        // and from the user's.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
        portwend.setProcessEnvironment(environment);
        // Runs in the forked child before exec, so only portwend loses the network and those
        // capabilities.
        portwend.setChildProcessModifier([] {
            // No way out of the machine; and root loses its power over file permissions.
            ::unshare(CLONE_NEWNET);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        });
        portwend.start(BinaryDir() + QStringLiteral("/portwend"),
                       {QStringLiteral("--headless"), QStringLiteral("--store"), store});
        // Two lines within 10 s, the start line and the report, show that the program starts at
        // once and does not stall on the bad file.
        const QStringList lines = WaitForLines(portwend, 2, 10000);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" Portwend started (v1.0.0.0)"))) << lines[0].toStdString();
        const QString report = Texts(lines)[1];
        EXPECT_TRUE(report.startsWith(QStringLiteral("The settings file could not be used: ") + store +
                                      QStringLiteral(" (") + QString::fromUtf8(bad.Reason)))
            << report.toStdString();
        if (bad.KeptAside) {
            EXPECT_TRUE(report.endsWith(QStringLiteral("The original is kept as ") + store + QStringLiteral(".bad")))
                << report.toStdString();
            // The kept copy may carry the original's empty permissions, so it is made
            // owner-readable before comparing bytes.
            QFile::setPermissions(store + QStringLiteral(".bad"), QFileDevice::ReadOwner);
            EXPECT_EQ(ReadAll(store + QStringLiteral(".bad")), original);
        } else {
            EXPECT_TRUE(report.endsWith(QStringLiteral("settings cannot be saved there."))) << report.toStdString();
        }
        // A bad store is not fatal: the program still runs after reporting it.
        EXPECT_EQ(portwend.state(), QProcess::Running);
        Terminate(portwend);
        const QString rest = QString::fromUtf8(portwend.readAllStandardOutput());
        // Output written up to and during shutdown must not repeat the report.
        EXPECT_FALSE(rest.contains(QStringLiteral("could not be used"))) << "told once";
    }
}
