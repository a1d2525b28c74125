/*
 * Tests PWEventLog with an injected clock fixed at FixedTime, so every stamp is predictable. The
 * cases cover the line format and date formats, the row cap shared by memory and file, a file that
 * keeps its own earlier lines and any outside edits, batched writes, escaped control characters,
 * names that are links or another user's files, owner-only permissions, default and bare file
 * names under XDG_STATE_HOME, file errors that only skip the file, and writers on several threads.
 * ReadAll and WriteAll move raw bytes, so the file contents are compared byte for byte.
 */
#include "PWEventLog.h"

#include "EnglishTextsAndLog.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <unistd.h>

namespace {
// In the default format this time stamps lines as "06-03-14 09:05:07".
const QDateTime FixedTime(QDate(2006, 3, 14), QTime(9, 5, 7));

PWEventLog MakeLog() {
    return PWEventLog([] { return FixedTime; });
}

} // namespace

TEST(PWEventLog, LineIsTimeStampSpaceText) {
    PWEventLog log = MakeLog();
    log.AddLog(QStringLiteral("Portwend started (v1.2.0.17)"));
    EXPECT_EQ(log.LogLines(), QStringList{"06-03-14 09:05:07 Portwend started (v1.2.0.17)"});
    // The format source is read at each AddLog; in it mm is the month and nn the minutes, so 14
    // March 2006 09:05 shows as "14.03.2006 09:05".
    log.SetDateFormatSource([] { return QStringLiteral("dd.mm.yyyy hh:nn"); });
    log.AddLog(QStringLiteral("x"));
    EXPECT_EQ(log.LogLines().last(), QStringLiteral("14.03.2006 09:05 x"));
}

TEST(PWEventLog, StampFollowsTheClockAcrossSecondsAndMilliseconds) {
    struct Step {
        int Milliseconds; // after FixedTime
        const char *Format;
        const char *Stamp;
    };
    const std::vector<Step> steps{
        {0, "hh:nn:ss", "09:05:07"},
        {999, "hh:nn:ss", "09:05:07"},
        {1000, "hh:nn:ss", "09:05:08"},
        {1500, "hh:nn:ss zzz", "09:05:08 500"},
        {1501, "hh:nn:ss zzz", "09:05:08 501"},
        {1502, "hh:nn:ss", "09:05:08"},
        {-1, "hh:nn:ss", "09:05:06"},
    };
    int now = 0;
    const char *format = "";
    // Both lambdas capture by reference, so changing now and format between calls changes the next
    // line's stamp.
    PWEventLog log([&] { return FixedTime.addMSecs(now); }, [&] { return QString::fromLatin1(format); });
    // Seconds are cut, not rounded: 999 ms still shows 09:05:07 and -1 ms shows 09:05:06, while
    // zzz adds the milliseconds, 1500 giving "09:05:08 500".
    for (const Step &step : steps) {
        SCOPED_TRACE(step.Milliseconds);
        now = step.Milliseconds;
        format = step.Format;
        log.AddLog(QStringLiteral("x"));
        EXPECT_EQ(log.LogLines().last(), QString::fromLatin1(step.Stamp) + QStringLiteral(" x"));
    }
    PWEventLog systemClock;
    // Compared to the minute, with a reading on each side, so a minute turning over during AddLog
    // still passes.
    const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd HH:mm"));
    systemClock.AddLog(QStringLiteral("x"));
    const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd HH:mm"));
    const QString line = systemClock.LogLines().last();
    EXPECT_TRUE(line.startsWith(before) || line.startsWith(after)) << line.toStdString();
}

TEST(PWEventLog, CapsMemoryAndFileAlike) {
    struct Case {
        qint32 MaxRows;
        int Lines;
        QStringList ExpectedTexts;
    };
    // A cap of zero or below keeps no lines at all; a cap of 1 with three lines keeps only the
    // last.
    const std::vector<Case> cases{
        {0, 3, {}},
        {-5, 2, {}},
        {1, 3, {"line 3"}},
        {3, 5, {"line 3", "line 4", "line 5"}},
        {10, 2, {"line 1", "line 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.MaxRows);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Portwend.log");
        PWEventLog log = MakeLog();
        log.SetOptions({c.MaxRows, true, path});
        for (int i = 1; i <= c.Lines; ++i)
            log.AddLog(QStringLiteral("line %1").arg(i));
        log.Flush();
        QStringList expectedLines;
        QByteArray expectedFile;
        for (const QString &text : c.ExpectedTexts) {
            expectedLines << QStringLiteral("06-03-14 09:05:07 ") + text;
            // Each file line is the memory line in UTF-8 ended by CR LF.
            expectedFile += expectedLines.last().toUtf8() + "\r\n";
        }
        EXPECT_EQ(log.LogLines(), expectedLines);
        EXPECT_EQ(log.AppendedCount(), quint64(c.Lines)) << "the running count goes on past the cap";
        EXPECT_EQ(ReadAll(path), expectedFile);
        EXPECT_TRUE(QFile::exists(path)) << "an enabled log file is rewritten even when empty";
    }
}

TEST(PWEventLog, FileKeepsItsOwnHistoryAcrossRunsByteForByte) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Portwend.log");
    // Earlier lines in another encoding, ended by CR LF, LF or a lone CR, the last one unended.
    WriteAll(path, "old 1\r\nold \xE9\xFF 2\nold 3\rold 4\r\nold 5");
    {
        PWEventLog log = MakeLog();
        // The file's five earlier lines plus the new one make six against a cap of 4, so only the
        // last four stay, all ended by CR LF.
        log.SetOptions({4, true, path});
        log.AddLog(QStringLiteral("new"));
        log.Flush();
        EXPECT_EQ(ReadAll(path), QByteArray("old 3\r\nold 4\r\nold 5\r\n06-03-14 09:05:07 new\r\n"));
        // Someone else changes the file meanwhile: the next rewrite starts from what it holds now.
        WriteAll(path, "edited \xE9\r\n");
        log.AddLog(QStringLiteral("newer"));
        // Memory holds only this log's own lines, "new" and "newer", whatever the file holds.
        EXPECT_EQ(log.LogLines().size(), 2);
    } // the last lines reach the file when the log ends
    EXPECT_EQ(ReadAll(path), QByteArray("edited \xE9\r\n06-03-14 09:05:07 newer\r\n"));
}

TEST(PWEventLog, BurstOfLinesIsBatchedAndCappedInOrder) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Portwend.log");
    PWEventLog log = MakeLog();
    log.SetOptions({50, true, path});
    for (int i = 0; i < 5000; ++i)
        log.AddLog(QStringLiteral("line %1").arg(i));
    log.Flush();
    QByteArray expected;
    for (int i = 4950; i < 5000; ++i)
        expected += "06-03-14 09:05:07 line " + QByteArray::number(i) + "\r\n";
    EXPECT_EQ(ReadAll(path), expected);
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a new log file is the user's alone";
}

TEST(PWEventLog, ControlCharactersFromOutsideAreShownEscaped) {
    PWEventLog log = MakeLog();
    // A newline in the date format is escaped just like one in the text, so one AddLog always
    // makes one line.
    log.SetDateFormatSource([] { return QStringLiteral("hh:nn\n"); });
    log.AddLog(QStringLiteral("1.2.3\r\n06-03-14 09:05:07 Portwend closed\x1b[2J\u2028\x85"
                              "end"));
    EXPECT_EQ(log.LogLines(),
              QStringList{"09:05\\x0A 1.2.3\\x0D\\x0A06-03-14 09:05:07 Portwend closed\\x1B[2J\\u2028\\x85end"});
}

namespace {
// Reason is the text the log must give in parentheses for not writing the file.
struct Planted {
    const char *Name;
    bool Link;
    bool OthersFile; // owned by nobody (needs root)
    const char *Reason;
};

// The planted name is neither read, written nor replaced, and the log says once why it writes no file.
void ExpectNeverAdopted(const Planted &c) {
    SCOPED_TRACE(c.Name);
    EnglishTextsAndLog texts;
    constexpr uid_t Nobody = 65534;
    QTemporaryDir dir;
    const QString shared = dir.path() + QStringLiteral("/tmp");
    const QString victim = dir.path() + QStringLiteral("/victim");
    const QString planted = shared + QStringLiteral("/Portwend.log");
    // The planted bytes live in the victim file when the name is a link, otherwise at the name
    // itself.
    const QString content = c.Link ? victim : planted;
    ASSERT_TRUE(QDir().mkdir(shared));
    // A folder anyone can write to, with the sticky bit, like the system's temporary folder.
    ASSERT_EQ(::chmod(shared.toLocal8Bit().constData(), 01777), 0);
    WriteAll(content, "planted\n");
    ASSERT_EQ(::chmod(content.toLocal8Bit().constData(), 0666), 0);
    if (c.Link) {
        ASSERT_TRUE(QFile::link(victim, planted));
    }
    if (c.OthersFile) {
        // lchown changes the link itself, not the file it points to.
        ASSERT_EQ(::lchown(planted.toLocal8Bit().constData(), Nobody, Nobody), 0);
    }
    {
        PWEventLog log = MakeLog();
        log.SetOptions({10, true, planted});
        // Two flushes, yet the refusal must be logged only once.
        log.AddLog(QStringLiteral("x"));
        log.Flush();
        log.AddLog(QStringLiteral("y"));
        log.Flush();
        EXPECT_EQ(log.LogLines().filter(QStringLiteral("The log file is not written")),
                  QStringList{QStringLiteral("06-03-14 09:05:07 The log file is not written, choose another log file "
                                             "name: ") +
                              planted + QStringLiteral(" (") + QLatin1String(c.Reason) + QLatin1Char(')')});
    }
    // Contents, mode and link are left exactly as planted.
    EXPECT_EQ(ReadAll(content), QByteArray("planted\n"));
    struct stat info {};
    ASSERT_EQ(::stat(content.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    EXPECT_EQ(QFileInfo(planted).isSymLink(), c.Link);
}
} // namespace

TEST(PWEventLog, LinkAtTheLogsNameIsNeverFollowed) {
    ExpectNeverAdopted({"the user's own link", true, false, "it is a link"});
}

TEST(PWEventLog, LinkOrFileOfAnotherUserIsNeverAdopted) {
    // Only root can hand a file to another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file owned by another user";
    for (const Planted &c :
         {Planted{"a link planted by another user", true, true, "it is a link"},
          Planted{"a file of another user, writable by all", false, true, "it belongs to another user"}})
        ExpectNeverAdopted(c);
}

// The file holds what the user's mail went through: the user's alone, whatever the umask made of it.
TEST(PWEventLog, OwnFileIsWrittenForTheUserAloneWhateverTheUmask) {
    QTemporaryDir dir;
    const QString existing = dir.path() + QStringLiteral("/existing.log");
    // With umask 022 a new file would get 0644; both the existing and the new log must still end
    // at 0600.
    const mode_t previous = ::umask(022);
    WriteAll(existing, "earlier\r\n");
    for (const QString &path : {existing, dir.path() + QStringLiteral("/new.log")}) {
        SCOPED_TRACE(path.toStdString());
        PWEventLog log = MakeLog();
        log.SetOptions({10, true, path});
        log.AddLog(QStringLiteral("x"));
        log.Flush();
        struct stat info {};
        ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(ReadAll(path).endsWith("06-03-14 09:05:07 x\r\n"));
    }
    ::umask(previous);
    // The earlier content of the existing file is kept and the new line appended.
    EXPECT_EQ(ReadAll(existing), QByteArray("earlier\r\n06-03-14 09:05:07 x\r\n"));
}

TEST(PWEventLog, NoFileNameWritesTheDefaultFile) {
    QTemporaryDir dir;
    // The default file goes to portwend/Portwend.log under this folder; the log ends before the
    // variable is cleared.
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
    {
        PWEventLog log = MakeLog();
        log.SetOptions({10, true, QString()});
        log.AddLog(QStringLiteral("x"));
        log.Flush();
    }
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(ReadAll(dir.path() + QStringLiteral("/portwend/Portwend.log")), QByteArray("06-03-14 09:05:07 x\r\n"));
}

TEST(PWEventLog, FileProblemsOnlySkipTheFile) {
    QTemporaryDir dir;
    const QString readOnly = dir.path() + QStringLiteral("/readonly.log");
    WriteAll(readOnly, "kept\r\n");
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    struct Case {
        const char *Name;
        PWLogOptions Options;
    };
    // A missing folder, a path under a file, a read-only file and writing turned off: each keeps
    // the line in memory and writes nothing.
    const std::vector<Case> cases{
        {"missing folder", {10, true, dir.path() + QStringLiteral("/missing/Portwend.log")}},
        {"folder is a file", {10, true, readOnly + QStringLiteral("/Portwend.log")}},
        {"read-only file", {10, true, readOnly}},
        {"writing off", {10, false, dir.path() + QStringLiteral("/off.log")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        PWEventLog log = MakeLog();
        log.SetOptions(c.Options);
        log.AddLog(QStringLiteral("still in memory"));
        log.Flush();
        EXPECT_EQ(log.LogLines().size(), 1);
    }
    // The log never creates a missing folder, and with writing off no file appears.
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/missing")));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/off.log")));
    // Root can write a read-only file, so its content is checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(ReadAll(readOnly), QByteArray("kept\r\n"));
    }
}

TEST(PWEventLog, BareFileNameGoesToTheStateFolder) {
    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
    PWEventLog log = MakeLog();
    // A name without a folder resolves into the same state folder as the default file.
    log.SetOptions({10, true, QStringLiteral("mail.log")});
    log.AddLog(QStringLiteral("x"));
    log.Flush();
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(ReadAll(dir.path() + QStringLiteral("/portwend/mail.log")), QByteArray("06-03-14 09:05:07 x\r\n"));
}

TEST(PWEventLog, ConcurrentWritersLoseAndMixNothing) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Portwend.log");
    PWEventLog log = MakeLog();
    constexpr int Threads = 8, PerThread = 40;
    // The cap equals the total line count, so no line is dropped and both sides must hold all 320.
    log.SetOptions({Threads * PerThread, true, path});
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < PerThread; ++i)
                log.AddLog(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(200, QLatin1Char('x')));
        });
    for (auto &writer : writers)
        writer.join();
    log.Flush();
    const QStringList memory = log.LogLines();
    // Splitting the file at CR LF must give exactly the memory lines in the same order, and the
    // count check below finds each long line once, whole.
    QStringList file = QString::fromUtf8(ReadAll(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(memory.size(), Threads * PerThread);
    EXPECT_EQ(file, memory);
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < PerThread; ++i)
            EXPECT_EQ(memory.count(QStringLiteral("06-03-14 09:05:07 thread %1 line %2 ").arg(t).arg(i) +
                                   QString(200, QLatin1Char('x'))),
                      1);
}
