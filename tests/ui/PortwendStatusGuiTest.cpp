// The real program on a virtual display, with this test as the desktop's tray: the tray menu's Status...
// and About... open the windows, the status window follows a mail delivery through the relay and a
// forced check, the about box shows the version; in English and in German.
#include "GuiScript.h"

#include <QTemporaryDir>

TEST(PortwendStatusGui, TrayMenuOpensTheStatusWindowAndTheAboutBox) {
    for (const QString &language : {QStringLiteral("English"), QStringLiteral("German")}) {
        SCOPED_TRACE(language.toStdString());
        QTemporaryDir work;
        ExpectGuiScriptPasses(QStringLiteral("status_about.py"),
                              {GuiProgram(), work.path(), language, BinaryDir() + QStringLiteral("/status-about-gui")});
        if (testing::Test::IsSkipped())
            return;
    }
}
