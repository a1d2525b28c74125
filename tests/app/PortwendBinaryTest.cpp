// The real program, headless, with its own settings file, state and runtime folders.
#include "PortwendProcess.h"

#include <QRegularExpression>

namespace {
// Compared as suffixes, since each line starts with a timestamp.
const QString StartLine = QStringLiteral(" Portwend started (v1.0.0.0)");
const QString CloseLine = QStringLiteral(" Portwend closed");

using PortwendBinary = PortwendProcessTest;
} // namespace

TEST_F(PortwendBinary, LogsStartAndOnSigtermTheCloseLine) {
    if (MachineAddress().isEmpty())
        GTEST_SKIP() << "no usable IPv4 address on this machine: no status line to wait for";
    auto portwend = Start();
    // Returns every line read up to the status line, so started[0] is the first line the program
    // printed.
    const QStringList started =
        WaitForLineMatching(*portwend, QRegularExpression(QStringLiteral("Status changed: .*External IP: n/a")));
    ASSERT_GE(started.size(), 2);
    EXPECT_TRUE(started[0].endsWith(StartLine)) << started[0].toStdString();
    // The timestamp is three two-digit date groups and a time, followed by a space.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ")).match(started[0]).hasMatch());
    Terminate(*portwend);
    // After termination exactly four lines remain: the listening port, the settings file, the
    // missing-profile note and the close line.
    const QStringList rest =
        Texts(QString::fromUtf8(portwend->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts));
    ASSERT_EQ(rest.size(), 4) << rest.join('\n').toStdString();
    EXPECT_TRUE(rest[0].startsWith(QStringLiteral("Listening on port "))) << "a first run says where it listens";
    EXPECT_EQ(rest[1], QStringLiteral("Settings file: ") + StorePath());
    EXPECT_TRUE(rest[2].startsWith(QStringLiteral("No network profile yet: add one with Settings...")));
    // The close line comes back from Texts without its leading space, so the space is added back
    // before comparing with CloseLine.
    EXPECT_EQ(QStringLiteral(" ") + rest[3], CloseLine);
}

TEST_F(PortwendBinary, SecondStartHandsOverAndEndsWhileTheFirstRuns) {
    auto first = Start();
    // The second start comes only once the first has logged, so the first already holds this
    // settings file.
    ASSERT_EQ(WaitForLines(*first, 1).size(), 1);
    auto second = Start();
    // The second instance ends by itself with code 0, logs only its start and close, and names the
    // first's process id on stderr.
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    const QStringList lines = QString::fromUtf8(second->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(StartLine));
    EXPECT_TRUE(lines[1].endsWith(CloseLine));
    EXPECT_EQ(QString::fromUtf8(second->readAllStandardError()),
              QStringLiteral("Portwend already runs with this settings file as process %1: it was asked to open "
                             "its settings.\n")
                  .arg(first->processId()));
    EXPECT_EQ(first->state(), QProcess::Running);
    Terminate(*first);
}

TEST_F(PortwendBinary, LogFileHoldsTheNewestLinesWithCrLf) {
    if (MachineAddress().isEmpty())
        GTEST_SKIP() << "no usable IPv4 address on this machine: no status line to wait for";
    const QString logPath = Home.path() + QStringLiteral("/Portwend.log");
    // Logs to a file capped at 7 rows; after two runs the file holds the newest 7 lines.
    WriteStore(QuietValues() + "\"WriteLogFile\"=dword:00000001\n\"LoggMaxRows\"=dword:00000007\n\"LogFileName\"=\"" +
               logPath.toUtf8() + "\"\n");
    for (int run = 0; run < 2; ++run) {
        auto portwend = Start();
        ASSERT_FALSE(WaitForLineEnding(*portwend, QStringLiteral("External IP: n/a")).isEmpty());
        Terminate(*portwend);
    }
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    // Split on LF leaves an eighth, empty piece after the final line ending; the other pieces each
    // end in CR.
    const QList<QByteArray> lines = content.split('\n');
    ASSERT_EQ(lines.size(), 8) << content.toStdString();
    // The oldest kept line is the first run's close line, and the rest are the whole second run.
    EXPECT_TRUE(lines[0].endsWith("Portwend closed\r")) << "the first run's last line";
    EXPECT_TRUE(lines[1].endsWith("Portwend started (v1.0.0.0)\r"));
    EXPECT_TRUE(lines[2].contains("Status changed: Internal IP: "));
    EXPECT_TRUE(lines[5].contains("No network profile yet")) << "the first-run lines, while there is no profile";
    EXPECT_TRUE(lines[6].endsWith("Portwend closed\r"));
    EXPECT_TRUE(lines[7].isEmpty()) << "every line ends with CR LF";
}

TEST_F(PortwendBinary, CommandLineErrorsAndInformation) {
    QProcess process;
    process.start(BinaryDir() + QStringLiteral("/portwend"), {QStringLiteral("--bogus")});
    ASSERT_TRUE(process.waitForFinished(5000));
    // An unknown option exits with code 2 and names the option on stderr.
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("--bogus"));
    // The same QProcess is reused; --version prints exactly one line.
    process.start(BinaryDir() + QStringLiteral("/portwend"), {QStringLiteral("--version")});
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray("portwend 1.0.0.0\n"));
}
