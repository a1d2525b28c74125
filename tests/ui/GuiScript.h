#pragma once
// Runs one of the black-box window tests in tests/ui/gui: the real program on a private virtual display
// and session bus, driven over the accessibility bus by a Python script. The script exits 77 with the
// reason when a piece it needs is missing; the test is then skipped with that reason.
#include "TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

inline QString GuiProgram() {
    return BinaryDir() + QStringLiteral("/portwend");
}

// The script's arguments follow its name; the program's path comes first by convention.
inline void ExpectGuiScriptPasses(const QString &script, const QStringList &arguments) {
    ASSERT_TRUE(QFile::exists(GuiProgram())) << "build portwend first";
    const QString gui = SourceDir() + QStringLiteral("/tests/ui/gui");
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(gui + QStringLiteral("/run-with-display"), QStringList{gui + QLatin1Char('/') + script} + arguments);
    ASSERT_TRUE(run.waitForFinished(180000));
    const QString output = QString::fromUtf8(run.readAll());
    if (run.exitCode() == 77)
        GTEST_SKIP() << output.trimmed().toStdString();
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("PASS"))) << output.toStdString();
}
