// The real program, headless, with its own settings file, state and runtime folders.
#include "TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {
const QString StartLine = QStringLiteral(" Portwend started (v1.0.0.0)");
const QString CloseLine = QStringLiteral(" Portwend closed");

struct PortwendBinary : ::testing::Test {
    QTemporaryDir Home;

    QString StorePath() const { return Home.path() + QStringLiteral("/portwend.reg"); }

    void WriteStore(const QByteArray &values) {
        QFile file(StorePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n" + values);
    }

    std::unique_ptr<QProcess> Start(QStringList arguments = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home.path());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), Home.path() + QStringLiteral("/state"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Home.path() + QStringLiteral("/config"));
        process->setProcessEnvironment(environment);
        arguments << QStringLiteral("--headless") << QStringLiteral("--store") << StorePath();
        process->start(BinaryDir() + QStringLiteral("/portwend"), arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    static QStringList WaitForLines(QProcess &process, int count, int timeoutMs = 10000) {
        QStringList lines;
        while (lines.size() < count && process.waitForReadyRead(timeoutMs))
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).chopped(1);
        return lines;
    }

    static void Terminate(QProcess &process) {
        ::kill(process.processId(), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
};
} // namespace

TEST_F(PortwendBinary, LogsStartAndOnSigtermTheCloseLine) {
    auto portwend = Start();
    const QStringList started = WaitForLines(*portwend, 1);
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(started[0].endsWith(StartLine)) << started[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ")).match(started[0]).hasMatch());
    Terminate(*portwend);
    const QStringList rest = QString::fromUtf8(portwend->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rest.size(), 1);
    EXPECT_TRUE(rest[0].endsWith(CloseLine));
}

TEST_F(PortwendBinary, SecondStartHandsOverAndEndsWhileTheFirstRuns) {
    auto first = Start();
    ASSERT_EQ(WaitForLines(*first, 1).size(), 1);
    auto second = Start();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    const QStringList lines = QString::fromUtf8(second->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(StartLine));
    EXPECT_TRUE(lines[1].endsWith(CloseLine));
    EXPECT_EQ(first->state(), QProcess::Running);
    Terminate(*first);
}

TEST_F(PortwendBinary, LogFileHoldsTheNewestLinesWithCrLf) {
    const QString logPath = Home.path() + QStringLiteral("/Portwend.log");
    WriteStore("\"WriteLogFile\"=dword:00000001\n\"LoggMaxRows\"=dword:00000003\n\"LogFileName\"=\"" +
               logPath.toUtf8() + "\"\n");
    for (int run = 0; run < 2; ++run) {
        auto portwend = Start();
        ASSERT_EQ(WaitForLines(*portwend, 1).size(), 1);
        Terminate(*portwend);
    }
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    const QList<QByteArray> lines = content.split('\n');
    ASSERT_EQ(lines.size(), 4) << content.toStdString();
    EXPECT_TRUE(lines[0].endsWith("Portwend closed\r"));
    EXPECT_TRUE(lines[1].endsWith("Portwend started (v1.0.0.0)\r"));
    EXPECT_TRUE(lines[2].endsWith("Portwend closed\r"));
    EXPECT_TRUE(lines[3].isEmpty());
}

TEST_F(PortwendBinary, CommandLineErrorsAndInformation) {
    QProcess process;
    process.start(BinaryDir() + QStringLiteral("/portwend"), {QStringLiteral("--bogus")});
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("--bogus"));
    process.start(BinaryDir() + QStringLiteral("/portwend"), {QStringLiteral("--version")});
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray("portwend 1.0.0.0\n"));
}
