// The real program on a virtual display, driven over the accessibility bus as a user (or a screen
// reader) would: a second start opens the settings, a profile is added, OK stores it.
#include "GuiScript.h"

#include <QTemporaryDir>

TEST(PortwendSettingsGui, SecondStartOpensTheSettingsAndAnAddedProfileIsStored) {
    QTemporaryDir work;
    ExpectGuiScriptPasses(QStringLiteral("settings_dialog.py"),
                          {GuiProgram(), work.path(), BinaryDir() + QStringLiteral("/settings-dialog-gui.png")});
}

TEST(PortwendSettingsGui, TheDeleteQuestionSpeaksGermanDownToItsButtons) {
    QTemporaryDir work;
    ExpectGuiScriptPasses(QStringLiteral("delete_question.py"),
                          {GuiProgram(), work.path(), BinaryDir() + QStringLiteral("/delete-question-gui.png")});
}
