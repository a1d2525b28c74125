#pragma once
#include <QString>
#include <QTimer>

#include <functional>

class PWIPNumbers;
class PWPortForward;
class PWSettings;

// What the status update shows and announces, as the tray does it. The program's implementation is
// the tray icon; headless there is none. Main thread.
class PWStatusAnnouncer {
public:
    virtual ~PWStatusAnnouncer() = default;
    virtual void SetHintText(const QString &hint) = 0;
    virtual void ShowBalloon(const QString &title, const QString &text) = 0;
    virtual void HideBalloon() = 0;
};

// The heartbeat: lets the detector look at the network, has the profile list choose the destination
// (automatically or the user's pick), rebuilds the status text, logs the changes and announces them.
// The only place where the network state turns into the active relay destination. Main thread only;
// re-entry while a run waits on the network is turned away.
class PWStatusUpdate {
public:
    static constexpr int BalloonSeconds = 5;

    PWStatusUpdate(PWIPNumbers &ipNumbers, PWPortForward &portForward, const PWSettings &settings,
                   PWStatusAnnouncer *announcer, std::function<int()> selectedMenuTag);

    // Never throws. A failure is logged with the " (Error #239) " marker and the run ends normally.
    void UpdateStatus(bool force);
    // The balloon timer's end: hide the balloon.
    void BalloonHintTimerTimer();
    const QTimer &BalloonTimer() const { return BalloonHintTimer; }

    bool SettingsOpen = false;
    bool UpdateBusy = false;
    bool FirstUpdate = true;
    QString HintText;

private:
    void Run(bool force);
    QString OrNotAvailable(const QString &text) const;

    PWIPNumbers &IPNumbers;
    PWPortForward &PortForward;
    const PWSettings &Settings;
    PWStatusAnnouncer *Announcer;
    std::function<int()> SelectedMenuTag;
    // Hides the balloon 5 s after it was switched on; switching it on while it runs does not restart it.
    QTimer BalloonHintTimer;
};
