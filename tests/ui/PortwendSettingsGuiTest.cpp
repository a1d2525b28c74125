// The real program on a virtual display, driven over the accessibility bus as a user (or a screen
// reader) would: a second start opens the settings, a profile is added, OK stores it.
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(PortwendSettingsGui, SecondStartOpensTheSettingsAndAnAddedProfileIsStored) {
    const QString program = BinaryDir() + QStringLiteral("/portwend");
    ASSERT_TRUE(QFile::exists(program)) << "build portwend first";
    QTemporaryDir work;
    const QString gui = SourceDir() + QStringLiteral("/tests/ui/gui");
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(gui + QStringLiteral("/run-with-display"),
              {gui + QStringLiteral("/settings_dialog.py"), program, work.path(),
               BinaryDir() + QStringLiteral("/settings-dialog-gui.png")});
    ASSERT_TRUE(run.waitForFinished(180000));
    const QString output = QString::fromUtf8(run.readAll());
    if (run.exitCode() == 77)
        GTEST_SKIP() << output.trimmed().toStdString();
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("PASS"))) << output.toStdString();
}
