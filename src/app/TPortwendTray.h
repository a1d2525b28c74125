#pragma once
#include "PWStatusUpdate.h"
#include "TCoolTrayIcon.h"
#include "TPortwendTrayMenu.h"

#include <QObject>

// The desktop face of the controller: the tray icon with its pop-up menu, balloons and status text.
// Exists only when the program runs with a desktop. Main thread, except the two relay hooks.
class TPortwendTray : public QObject, public PWStatusAnnouncer {
    Q_OBJECT
public:
    // actionOwner: the controller, whose object tree the menu items join (so they are translated).
    explicit TPortwendTray(QObject *actionOwner);

    TCoolTrayIcon &CoolTrayIcon() { return Icon; }
    TPortwendTrayMenu &TrayMenu() { return *Menu; }

    void SetHintText(const QString &hint) override;
    void ShowBalloon(const QString &title, const QString &text) override;
    void HideBalloon() override;

    // The relay's delivery animation; any thread, queued to the UI thread.
    void CycleIconsFromAnyThread(bool cycle) { Icon.SetCycleIconsFromAnyThread(cycle); }
    void IconIndexFromAnyThread(int index) { Icon.SetIconIndexFromAnyThread(index); }

signals:
    void HintTextChanged(const QString &hint);

private:
    void LogTrayState(const char *key);

    TCoolTrayIcon Icon;
    TPortwendTrayMenu *Menu; // owned by the controller's object tree
};
