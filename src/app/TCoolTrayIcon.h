#pragma once
#include "TBTrayPresence.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <vector>

class QDBusConnection;
class QSystemTrayIcon;
class TBDesktopNotifications;
class TBTrayHoverFilter;

// The icon shown with a balloon hint.
enum TBalloonHintIcon { bitNone, bitInfo, bitWarning, bitError };

// The program's notification-area icon: an image list with an animation, balloon hints, a pop-up
// menu, a double-click and hover events, over QSystemTrayIcon.
//
// Needs a QApplication: create it only when the program has a desktop, never in headless mode.
//
// Threads: everything runs on the thread that created the object (the UI thread), except
// SetIconIndexFromAnyThread, SetCycleIconsFromAnyThread and CycleIcons(), which any thread may call
// while the object lives (stop the relay before destroying the icon).
//
// The tray may come up after the program (login race): while none exists the icon checks again
// every few seconds and shows itself once one appears; TrayWaiting, TrayAppeared and TrayNotFound
// tell the controller so it can log it. All settings made meanwhile are kept and applied then.
//
// Hover events exist only where the desktop passes them on: on an XEmbed tray (the classic X11
// system tray) Enter, Move and Exit come from the icon's embedded window; StatusNotifierItem hosts
// (KDE, GNOME with the AppIndicator extension, most Wayland desktops) send none, and there the
// tool tip is the only hover feedback.
//
// The VCL component's Behavior (bhWin2000) has no counterpart: the context menu always opens at
// the cursor on the context gesture (right button or keyboard), which is what it selected.
class TCoolTrayIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultCycleInterval = 200; // ms between animation steps
    static constexpr int BalloonTitleMax = 63;
    static constexpr int BalloonTextMax = 255;

    // Uses the drawn tray images and the real tray check (every 5 s for 3 minutes).
    explicit TCoolTrayIcon(QObject *parent = nullptr);
    // watch: how the tray is looked for (tests pass their own check and pace).
    explicit TCoolTrayIcon(TBTrayPresence::Watch watch, QObject *parent = nullptr);
    ~TCoolTrayIcon() override;

    // --- image list and animation (UI thread) ---
    void SetIconList(std::vector<QIcon> icons);
    int IconCount() const { return static_cast<int>(Icons.size()); }
    // Shows image index; past the end shows the last image, below 0 the first.
    void SetIconIndex(int index);
    int IconIndex() const { return Index; }
    QIcon CurrentIcon() const;
    // true: restart at image 0 and step to the next image every CycleInterval ms, wrapping; true
    // while already cycling changes nothing. false: stepping stops where it is.
    void SetCycleIcons(bool cycle);
    bool CycleIcons() const { return Cycling.load(); } // any thread
    void SetCycleInterval(int ms);
    int CycleInterval() const { return CycleTimer.interval(); }

    // Queued to the UI thread: take effect when it next processes events, in the order of the calls.
    void SetIconIndexFromAnyThread(int index);
    void SetCycleIconsFromAnyThread(bool cycle);

    // --- presence ---
    // Shows or hides the icon; showing waits for a tray if there is none yet.
    void SetIconVisible(bool visible);
    bool IconVisible() const { return Visible; }
    // True once the icon has been handed to a tray.
    bool TrayAvailable() const { return SystemIcon != nullptr; }
    // The main window is hidden and has no taskbar entry: there is no main window at all here, so
    // this does nothing. Kept because start-up calls it.
    void HideMainForm() {}

    // --- balloons ---
    // Shows a balloon at the icon, replacing any shown one; title cut to 63 and text to 255
    // characters. Shown where the desktop supports messages and the icon is in a tray; while there
    // is no tray, the desktop's notification service shows it instead.
    void ShowBalloonHint(const QString &title, const QString &text, TBalloonHintIcon icon, int timeoutSeconds);
    // Hides the balloon where the desktop allows it (XEmbed trays); a desktop notification
    // (StatusNotifierItem) closes itself after the timeout it was given.
    void HideBalloonHint();
    // text cut to at most max UTF-16 units, never inside a surrogate pair.
    static QString CutText(const QString &text, int max);
    // Where balloons go without a tray: the session bus unless set (tests use a private bus).
    void SetNotificationBus(const QDBusConnection &bus);

    // --- texts and menu ---
    // The component's own hint: stored, and shown as the tool tip only while ShowHint is true.
    void SetHint(const QString &hint);
    QString Hint() const { return HintValue; }
    void SetShowHint(bool show);
    bool ShowHint() const { return ShowHintValue; }
    // The status text shown as the tool tip while ShowHint is false (the hint window's text).
    void SetToolTip(const QString &text);
    // The tool tip the icon carries now.
    QString ToolTip() const { return ShowHintValue ? HintValue : StatusToolTip; }
    // Opened on the context gesture. Not owned; may be null.
    void SetPopupMenu(QMenu *menu);
    QMenu *PopupMenu() const { return Menu; }

    // --- hover ---
    // Asks for MouseEnter, MouseMove and MouseExit where the tray passes hover on, and holds back
    // the desktop's own tool tip there while ShowHint is false (a hint window takes its place).
    void SetWantEnterExitEvents(bool want);
    bool WantEnterExitEvents() const { return WantHover; }
    // The cursor's offset inside the icon for a cursor at screen position (x, y), so that cursor
    // minus offset is the icon's top-left corner; (0, 0) where the tray does not tell where the icon is.
    QPoint GetClientIconPos(int x, int y) const;
    // The icon's place on the screen where the tray tells it; an invalid rectangle otherwise.
    QRect IconRect() const;

signals:
    void Click();
    void DblClick();
    void MouseDown();
    void MouseUp();
    void MouseMove(const QPoint &screenPos);
    void MouseEnter();
    void MouseExit();

    void IconIndexChanged(int index);
    // After cutting, whether or not the desktop shows it.
    void BalloonHintRequested(const QString &title, const QString &text);
    // No tray when the icon was to be shown: checking again every few seconds.
    void TrayWaiting();
    // A tray appeared after TrayWaiting; the icon is in it now.
    void TrayAppeared();
    // No tray came within the waiting time: the program goes on without its icon.
    void TrayNotFound();

private:
    void TrayFound();
    void CreateSystemIcon();
    void ApplyToolTip();
    void CycleStep();
    void Activated(int reason);

    std::vector<QIcon> Icons;
    int Index = 0;
    std::atomic<bool> Cycling{false};
    QTimer CycleTimer;
    bool Visible = false;
    QString HintValue;
    bool ShowHintValue = true;
    QString StatusToolTip;
    QPointer<QMenu> Menu;
    bool WantHover = false;
    TBTrayPresence Presence;
    bool WaitedForTray = false;
    QSystemTrayIcon *SystemIcon = nullptr;      // child; exists once a tray was found
    TBDesktopNotifications *Notifier = nullptr; // child; made at the first balloon without a tray
    TBTrayHoverFilter *HoverFilter = nullptr;   // child; while WantEnterExitEvents
};
