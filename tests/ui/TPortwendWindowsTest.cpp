/*
 * Tests of TPortwendWindows, which opens the settings dialog, status window and about box on
 * requests from the tray menu and tray icon, and keeps at most one of each. The tests compare its
 * accessor pointers across repeated requests. A QPointer lets them see that a closed window is
 * deleted and the accessor then returns null. Other tests check that a language chosen in the open
 * dialog applies at once to the dialog, tray menu and relay texts, and that the German dialog
 * keeps its size on every page.
 */
#include "TPortwendWindows.h"

#include "PWSettings.h"
#include "PWStatusUpdate.h"
#include "SettingsFixture.h"
#include "TBRegistry.h"
#include "TBTranslateApp.h"
#include "TCoolTrayIcon.h"
#include "TPortwendTrayMenu.h"
#include "TestPaths.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTabWidget>

TEST_F(SettingsFixture, KeeperShowsOneSettingsDialogAndBringsItBack) {
    StartAndRun();
    TPortwendWindows keeper(*Controller);
    TPortwendTrayMenu &menu = *Controller->TrayMenu();
    EXPECT_TRUE(menu.pmSettings->isEnabled());

    menu.pmSettings->trigger();
    // QPointer turns null when the window is deleted, which is what ProcessUntil waits for further
    // down.
    QPointer<QWidget> first = keeper.SettingsWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(Controller->StatusUpdate()->SettingsOpen);
    // A double click on the tray icon is a second request for the same dialog.
    emit Controller->CoolTrayIcon()->DblClick();
    EXPECT_EQ(keeper.SettingsWindow(), first) << "a repeated request shows the same window";

    Click(*first, "CancelButton");
    EXPECT_TRUE(ProcessUntil([&] { return !first; })) << "a closed window is gone";
    EXPECT_EQ(keeper.SettingsWindow(), nullptr);
    EXPECT_FALSE(Controller->StatusUpdate()->SettingsOpen);
}

TEST_F(SettingsFixture, LanguageChosenInTheDialogSwitchesTheOpenDialogAtOnce) {
    Start(false, {BinaryDir() + QStringLiteral("/Translations")});
    Controller->PortForward()->DefaultProfile.Server = QStringLiteral("smtp.example.org");
    // Fills the tray menu's captions, checked here in English and later in German.
    Controller->UpdateStatus(true);
    ASSERT_EQ(Controller->TrayMenu()->SelectCaptions().value(0), QStringLiteral("Auto (Default)"));
    TPortwendWindows keeper(*Controller);
    keeper.pmSettingsClick();
    QWidget &dialog = *keeper.SettingsWindow();
    auto &combo = Child<QComboBox>(dialog, "LanguageCombo");
    ASSERT_EQ(combo.itemText(0), QStringLiteral("English (English)"));
    const int german = combo.findText(QStringLiteral("German (Deutsch)"));
    ASSERT_GE(german, 0) << "build the translations first";
    // Choosing the language switches the dialog, tray menu and relay texts without OK.
    combo.setCurrentIndex(german);
    EXPECT_EQ(Child<QPushButton>(dialog, "AddButton").text(), QStringLiteral("&Hinzufügen")) << "with its access key";
    auto &pages = Child<QTabWidget>(dialog, "PageControl");
    EXPECT_EQ(pages.tabText(pages.indexOf(&Child<QWidget>(dialog, "GeneralTabSheet"))), QStringLiteral("A&llgemein"));
    EXPECT_EQ(Child<QListWidget>(dialog, "ListBox").item(0)->text(), QStringLiteral("<Standard>"));
    EXPECT_EQ(Controller->TrayMenu()->pmSettings->text(), QStringLiteral("Einstellungen..."));
    EXPECT_EQ(Controller->TrayMenu()->SelectCaptions().value(0), QStringLiteral("Automatisch (Standard)"));
    EXPECT_EQ(Controller->PortForward()->SelectedServerText(), QStringLiteral("Standard [smtp.example.org]"));
    Controller->AddLog(QStringLiteral("after the switch"));
    // Every log line, from before and after the switch, must begin with the same two-digit time
    // stamp.
    const QRegularExpression startLayout(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    for (const QString &line : Controller->LogLines())
        EXPECT_TRUE(startLayout.match(line).hasMatch()) << "one time-stamp layout in the log: " << line.toStdString();

    Click(dialog, "CancelButton");
    // Cancel keeps the stored language as English, while the translation already loaded stays
    // German.
    EXPECT_EQ(Controller->Settings().Language, QStringLiteral("English")) << "Cancel keeps the setting";
    EXPECT_EQ(Translate(QStringLiteral("Default")), QStringLiteral("Standard")) << "and the switch";
}

TEST_F(SettingsFixture, TheGermanSettingsDialogKeepsItsSizeWhenEveryPageIsOpened) {
    {
        TBRegistry registry(KEY_ALL_ACCESS, *Store);
        ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
        // The language is stored before Start, so the dialog opens in German.
        registry.WriteString(QStringLiteral("Language"), QStringLiteral("German"));
    }
    Start(false, {BinaryDir() + QStringLiteral("/Translations")});
    TPortwendWindows keeper(*Controller);
    keeper.pmSettingsClick();
    QWidget &dialog = *keeper.SettingsWindow();
    // Lets the dialog finish its layout before its size is taken.
    ProcessFor(50);
    const QSize opened = dialog.size();
    auto &pages = Child<QTabWidget>(dialog, "PageControl");
    for (int page = 0; page < pages.count(); ++page) {
        pages.setCurrentIndex(page);
        ProcessFor(50);
        // Each page is opened in turn, and the dialog must not grow to fit German captions.
        EXPECT_EQ(dialog.size(), opened) << pages.tabText(page).toStdString();
    }
    Click(dialog, "CancelButton");
}

TEST_F(SettingsFixture, KeeperShowsOneStatusWindowAndOneAboutBox) {
    StartAndRun();
    TPortwendWindows keeper(*Controller);
    TPortwendTrayMenu &menu = *Controller->TrayMenu();
    EXPECT_TRUE(menu.pmStatus->isEnabled());
    EXPECT_TRUE(menu.pmAbout->isEnabled());

    // A second trigger must return the same status window.
    menu.pmStatus->trigger();
    QPointer<QWidget> status = keeper.StatusWindow();
    ASSERT_TRUE(status);
    menu.pmStatus->trigger();
    EXPECT_EQ(keeper.StatusWindow(), status) << "a repeated request shows the same window";
    menu.pmAbout->trigger();
    ASSERT_TRUE(keeper.AboutWindow());
    // The about box shows the controller's version text after "Version: ".
    EXPECT_EQ(Child<QLabel>(*keeper.AboutWindow(), "_Version").text(),
              QStringLiteral("Version: ") + Controller->VersionText());

    Click(*status, "CloseButton");
    EXPECT_TRUE(ProcessUntil([&] { return !status; })) << "a closed window is gone";
    EXPECT_EQ(keeper.StatusWindow(), nullptr);
}
