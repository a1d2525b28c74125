/*
 * Opens the settings dialog, the status window and the about box on the controller's requests,
 * each at most once, and puts the current language on them. The constructor stores one maker per
 * window kind and connects the controller's three request signals to the click slots, which all go
 * through ShowOnce. ShowOnce builds a window only when its QPointer slot is empty, marks it
 * delete-on-close so that closing it empties the slot again, translates it, then shows and raises
 * it. A language switch reaches TranslateOpenWindows, which switches Qt's own texts first and then
 * retranslates each open window.
 */
#include "TPortwendWindows.h"

#include "TBTranslateApp.h"
#include "TPortwendAbout.h"
#include "TPortwendMain.h"
#include "TPortwendSettings.h"
#include "TPortwendStatus.h"
#include "TPortwendTrayMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>

TPortwendWindows::TPortwendWindows(TPortwendMain &controller, std::shared_ptr<PWKeyring> keyring, QObject *parent)
    : QObject(parent), Controller(controller) {
    // The keyring is captured by value, so every settings dialog built later gets the same one;
    // the controller's open flag is cleared on finished, which OK and Cancel both send.
    MakeSettingsWindow = [this, keyring]() -> QWidget * {
        auto *dialog = new TPortwendSettings(&Controller);
        dialog->SetKeyring(keyring);
        Controller.SetSettingsOpen(true);
        connect(dialog, &QDialog::finished, this, [this] { Controller.SetSettingsOpen(false); });
        return dialog;
    };
    MakeStatusWindow = [this] { return MakeStatus(); };
    MakeAboutWindow = [this]() -> QWidget * {
        auto *about = new TPortwendAbout();
        about->SetVersionText(Controller.VersionText());
        return about;
    };
    connect(&Controller, &TPortwendMain::SettingsRequested, this, &TPortwendWindows::pmSettingsClick);
    connect(&Controller, &TPortwendMain::StatusRequested, this, &TPortwendWindows::pmStatusClick);
    connect(&Controller, &TPortwendMain::AboutRequested, this, &TPortwendWindows::pmAboutClick);
    connect(&Controller, &TPortwendMain::Translated, this, &TPortwendWindows::TranslateOpenWindows);
    // Qt's own texts take the language already chosen before any window is built.
    if (TranslateApp)
        QtTexts.Use(TranslateApp->CurrentLanguage());
    // A menu item is enabled only when its maker is set; the constructor sets all three above.
    if (TPortwendTrayMenu *menu = Controller.TrayMenu()) {
        EnableMenuItem(menu->pmSettings, bool(MakeSettingsWindow));
        EnableMenuItem(menu->pmStatus, bool(MakeStatusWindow));
        EnableMenuItem(menu->pmAbout, bool(MakeAboutWindow));
    }
}

// Open windows go first, while the controller they show still exists.
TPortwendWindows::~TPortwendWindows() {
    // A closed window has already deleted itself and its QPointer is null, so deleting null here
    // does nothing.
    for (QPointer<QWidget> *window : {&FSettingsWindow, &FStatusWindow, &FAboutWindow})
        delete window->data();
}

// The status window reads the controller's live objects at every refresh. Its forced check is queued:
// the check waits on the network while events run, and the button's handler must not be inside it when
// the window closes meanwhile.
QWidget *TPortwendWindows::MakeStatus() {
    PWStatusSources sources;
    sources.IPNumbers = Controller.IPNumbers();
    sources.PortForward = Controller.PortForward();
    sources.Log = &Controller.EventLog();
    sources.Settings = &Controller.Settings();
    sources.StatusUpdate = Controller.StatusUpdate();
    // Workgroups stays null, so the status window falls back to the program's backend.
    sources.ShellOpen = [this](const QString &path) { return Controller.ShellOpen(path); };
    auto *status = new TPortwendStatus(sources);
    connect(
        status, &TPortwendStatus::ForceCheckRequested, &Controller, [this] { Controller.UpdateStatus(true); },
        Qt::QueuedConnection);
    return status;
}

void TPortwendWindows::pmSettingsClick() {
    ShowOnce(FSettingsWindow, MakeSettingsWindow);
}

void TPortwendWindows::pmStatusClick() {
    ShowOnce(FStatusWindow, MakeStatusWindow);
}

void TPortwendWindows::pmAboutClick() {
    ShowOnce(FAboutWindow, MakeAboutWindow);
}

QWidget *TPortwendWindows::ShowOnce(QPointer<QWidget> &slot, const WindowMaker &make) {
    // The slot is null both before the first request and after the window closed and deleted
    // itself.
    if (!slot) {
        // An empty maker means this build has no such window: nothing is shown and null is
        // returned.
        if (!make)
            return nullptr;
        QWidget *window = make();
        // Without this a closed window would only hide, the slot would stay set, and the next
        // request would show the old window again.
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Translated before its first show, so the window never appears in another language.
        Translate(window);
        slot = window;
    }
    // A minimized window is restored first; show and raise alone leave it minimized.
    if (slot->isMinimized())
        slot->showNormal();
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
}

void TPortwendWindows::EnableMenuItem(QAction *item, bool enabled) {
    item->setEnabled(enabled);
}

void TPortwendWindows::Translate(QWidget *window) {
    if (TranslateApp)
        TranslateApp->TranslateForm(window);
    // Sent synchronously, so the window's changeEvent rebuilds the texts it composes from message
    // keys before this returns.
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window, &languageChange);
}

void TPortwendWindows::TranslateOpenWindows() {
    if (TranslateApp)
        QtTexts.Use(TranslateApp->CurrentLanguage());
    // Closed windows have null pointers and are skipped.
    for (const QPointer<QWidget> &window : {FSettingsWindow, FStatusWindow, FAboutWindow})
        if (window)
            Translate(window);
}
