#include "PWEventLog.h"

#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {
const QDateTime FixedTime(QDate(2006, 3, 14), QTime(9, 5, 7));

PWEventLog MakeLog() {
    return PWEventLog([] { return FixedTime; });
}

} // namespace

TEST(PWEventLog, LineIsTimeStampSpaceText) {
    PWEventLog log = MakeLog();
    log.AddLog(QStringLiteral("Portwend started (v1.2.0.17)"));
    EXPECT_EQ(log.LogLines(), QStringList{"06-03-14 09:05:07 Portwend started (v1.2.0.17)"});
    log.SetDateFormatSource([] { return QStringLiteral("dd.mm.yyyy hh:nn"); });
    log.AddLog(QStringLiteral("x"));
    EXPECT_EQ(log.LogLines().last(), QStringLiteral("14.03.2006 09:05 x"));
}

TEST(PWEventLog, CapsMemoryAndFileAlike) {
    struct Case {
        qint32 MaxRows;
        int Lines;
        QStringList ExpectedTexts;
    };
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
        QStringList expectedLines;
        QByteArray expectedFile;
        for (const QString &text : c.ExpectedTexts) {
            expectedLines << QStringLiteral("06-03-14 09:05:07 ") + text;
            expectedFile += expectedLines.last().toUtf8() + "\r\n";
        }
        EXPECT_EQ(log.LogLines(), expectedLines);
        EXPECT_EQ(log.AppendedCount(), quint64(c.Lines)) << "the running count goes on past the cap";
        EXPECT_EQ(ReadAll(path), expectedFile);
        EXPECT_TRUE(QFile::exists(path)) << "an enabled log file is rewritten even when empty";
    }
}

TEST(PWEventLog, FileKeepsItsOwnHistoryAcrossRuns) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Portwend.log");
    WriteAll(path, "old 1\r\nold 2\nold 3\r\n");
    PWEventLog log = MakeLog();
    log.SetOptions({3, true, path});
    log.AddLog(QStringLiteral("new"));
    EXPECT_EQ(ReadAll(path), QByteArray("old 2\r\nold 3\r\n06-03-14 09:05:07 new\r\n"));
    EXPECT_EQ(log.LogLines().size(), 1);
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
    const std::vector<Case> cases{
        {"missing folder", {10, true, dir.path() + QStringLiteral("/missing/Portwend.log")}},
        {"folder is a file", {10, true, readOnly + QStringLiteral("/Portwend.log")}},
        {"read-only file", {10, true, readOnly}},
        {"writing off", {10, false, dir.path() + QStringLiteral("/off.log")}},
        {"no file name", {10, true, QString()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        PWEventLog log = MakeLog();
        log.SetOptions(c.Options);
        log.AddLog(QStringLiteral("still in memory"));
        EXPECT_EQ(log.LogLines().size(), 1);
    }
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/missing")));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/off.log")));
    if (::geteuid() != 0) {
        EXPECT_EQ(ReadAll(readOnly), QByteArray("kept\r\n"));
    }
}

TEST(PWEventLog, BareFileNameGoesToTheStateFolder) {
    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
    PWEventLog log = MakeLog();
    log.SetOptions({10, true, QStringLiteral("mail.log")});
    log.AddLog(QStringLiteral("x"));
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(ReadAll(dir.path() + QStringLiteral("/portwend/mail.log")), QByteArray("06-03-14 09:05:07 x\r\n"));
}

TEST(PWEventLog, ConcurrentWritersLoseAndMixNothing) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Portwend.log");
    PWEventLog log = MakeLog();
    constexpr int Threads = 8, PerThread = 40;
    log.SetOptions({Threads * PerThread, true, path});
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < PerThread; ++i)
                log.AddLog(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(200, QLatin1Char('x')));
        });
    for (auto &writer : writers)
        writer.join();
    const QStringList memory = log.LogLines();
    QStringList file = QString::fromUtf8(ReadAll(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(memory.size(), Threads * PerThread);
    EXPECT_EQ(file, memory);
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < PerThread; ++i)
            EXPECT_EQ(memory.count(QStringLiteral("06-03-14 09:05:07 thread %1 line %2 ").arg(t).arg(i) +
                                   QString(200, QLatin1Char('x'))),
                      1);
}
