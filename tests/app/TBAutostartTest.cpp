// The autostart entry: written where the desktop looks, starting this program, valid for the desktop's
// own validator, and gone again when switched off.
#include "TBAutostart.h"

#include "TestFiles.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(TBAutostart, WritesAnEntryThatStartsThisProgramOnItsSettingsFileAndRemovesIt) {
    QTemporaryDir config;
    const QString entryFile = config.path() + QStringLiteral("/autostart/org.portwend.Portwend.desktop");
    // The program path contains a space, and the store argument has quotes, a percent sign and a
    // dollar sign, so every quoting rule of the Exec line is exercised.
    const TBAutostart autostart(QStringLiteral("/opt/port wend/bin/portwend"),
                                {QStringLiteral("--store"), QStringLiteral("/home/u/my \"100%\" $HOME.reg")},
                                entryFile);
    EXPECT_FALSE(autostart.IsEnabled());

    ASSERT_TRUE(autostart.SetEnabled(true));
    EXPECT_TRUE(autostart.IsEnabled());
    const QString entry = QString::fromUtf8(ReadAll(entryFile));
    // Each argument is put in double quotes, with quote and dollar escaped by a backslash and %
    // doubled. The entry's own string escaping then doubles each backslash, giving \\" and \\$ in
    // the file.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/port wend/bin/portwend\" \"--store\" "
                                              "\"/home/u/my \\\\\"100%%\\\\\" \\\\$HOME.reg\"\n")))
        << entry.toStdString();
    // The validator is optional, and this check runs only where desktop-file-validate is
    // installed.
    if (const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        !validator.isEmpty()) {
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {entryFile});
        ASSERT_TRUE(validate.waitForFinished());
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
        // gtest evaluates the streamed message only on failure. So when the exit code is 0, the
        // output is still unread here, and this check requires that no warnings were printed.
        EXPECT_TRUE(validate.readAll().isEmpty());
    }

    ASSERT_TRUE(autostart.SetEnabled(false));
    EXPECT_FALSE(QFile::exists(entryFile));
    EXPECT_FALSE(autostart.IsEnabled());
    // Switching off when no entry file exists still reports success.
    EXPECT_TRUE(autostart.SetEnabled(false)) << "switching off twice is fine";
}

TEST(TBAutostart, AnEntryTheDesktopSwitchedOffCountsAsOff) {
    QTemporaryDir config;
    const QString entryFile = config.path() + QStringLiteral("/org.portwend.Portwend.desktop");
    QFile file(entryFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The entry exists and is complete, but Hidden=true must make IsEnabled report it as off.
    file.write("[Desktop Entry]\nType=Application\nName=Portwend\nExec=portwend\nHidden=true\n");
    file.close();
    EXPECT_FALSE(TBAutostart(QStringLiteral("portwend"), {}, entryFile).IsEnabled());
}
