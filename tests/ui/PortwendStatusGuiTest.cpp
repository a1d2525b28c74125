// The real program on a virtual display, with this test as the desktop's tray: the tray menu's Status...
// and About... open the windows, the status window follows a mail delivery through the relay and a
// forced check, the about box shows the version; in English and in German.
#include "TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(PortwendStatusGui, TrayMenuOpensTheStatusWindowAndTheAboutBox) {
    const QString program = BinaryDir() + QStringLiteral("/portwend");
    ASSERT_TRUE(QFile::exists(program)) << "build portwend first";
    const QString gui = SourceDir() + QStringLiteral("/tests/ui/gui");
    for (const QString &language : {QStringLiteral("English"), QStringLiteral("German")}) {
        SCOPED_TRACE(language.toStdString());
        QTemporaryDir work;
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(gui + QStringLiteral("/run-with-display"),
                  {gui + QStringLiteral("/status_about.py"), program, work.path(), language,
                   BinaryDir() + QStringLiteral("/status-about-gui")});
        ASSERT_TRUE(run.waitForFinished(180000));
        const QString output = QString::fromUtf8(run.readAll());
        if (run.exitCode() == 77)
            GTEST_SKIP() << output.trimmed().toStdString();
        EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("PASS"))) << output.toStdString();
    }
}
