#pragma once
#include "TBQtTranslations.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class PWKeyring;
class QAction;
class TPortwendMain;

// The window keeper: answers the controller's requests for the settings dialog, the status window and
// the about box. Each window exists at most once; a repeated request brings the open one to the front.
// The windows are shown without a nested event loop and delete themselves when closed, which clears
// their pointer here. Made by main.cpp only on a desktop: headless no widget is ever built.
// The keeper also puts the current language on every window it opens, and again on every open window
// after a language switch; Qt's own texts (standard buttons, the file dialog) follow the same language.
// UI thread only.
class TPortwendWindows : public QObject {
    Q_OBJECT
public:
    // Builds a window of one kind, parentless and not yet shown. Empty: this build has no such window.
    using WindowMaker = std::function<QWidget *()>;

    // keyring: where the profile editor's sign-ins keep their tokens; none: nobody signs in from a window.
    explicit TPortwendWindows(TPortwendMain &controller, std::shared_ptr<PWKeyring> keyring = {},
                              QObject *parent = nullptr);
    ~TPortwendWindows() override;

    QWidget *SettingsWindow() const { return FSettingsWindow; }
    QWidget *StatusWindow() const { return FStatusWindow; }
    QWidget *AboutWindow() const { return FAboutWindow; }

public slots:
    void pmSettingsClick();
    void pmStatusClick();
    void pmAboutClick();

private:
    // The window in slot, made by make when there is none, shown and brought to the front.
    QWidget *ShowOnce(QPointer<QWidget> &slot, const WindowMaker &make);
    QWidget *MakeStatus();
    void EnableMenuItem(QAction *item, bool enabled);
    // Texts of the current language onto the window (its section and its LanguageChange event).
    static void Translate(QWidget *window);
    void TranslateOpenWindows();

    TPortwendMain &Controller;
    WindowMaker MakeSettingsWindow;
    WindowMaker MakeStatusWindow;
    WindowMaker MakeAboutWindow;
    QPointer<QWidget> FSettingsWindow;
    QPointer<QWidget> FStatusWindow;
    QPointer<QWidget> FAboutWindow;
    TBQtTranslations QtTexts;
};
