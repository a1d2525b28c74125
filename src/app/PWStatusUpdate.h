#pragma once
#include "PWNetworkFacts.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>

class PWIPNumbers;
class PWPortForward;
class PWReachability;
class PWSettings;
struct PWDeliveryReport;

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
// When the network or the server changed, and at every forced update, it has the server check (when
// given one) find out in the background whether the server can be reached; the answer joins the
// status text, the log and, when the server cannot be reached, a balloon.
// The only place where the network state turns into the active relay destination. Main thread only;
// re-entry while a run waits on the network is turned away.
//
// Offline first: a run chooses from the local facts at once (addresses, Wi-Fi name, gateway, domain)
// and leaves the public address to a lookup that runs afterwards, on its own; when its answer changes
// the public address, the choice is made again. A change noticed while the lookup waits is chosen at
// once; the lookup's answer, now stale, is dropped and the lookup asked again.
class PWStatusUpdate {
public:
    static constexpr int BalloonSeconds = 5;

    PWStatusUpdate(PWIPNumbers &ipNumbers, PWPortForward &portForward, const PWSettings &settings,
                   PWStatusAnnouncer *announcer, std::function<int()> selectedMenuTag);
    ~PWStatusUpdate();
    PWStatusUpdate(const PWStatusUpdate &) = delete;
    PWStatusUpdate &operator=(const PWStatusUpdate &) = delete;

    // The background server check to use; null (the default): servers are not checked.
    void SetServerCheck(PWReachability *reachability);
    // The server check's state as the status window shows it; empty without a check or a server.
    QString ServerCheckText() const;

    // How the last delivery ended, as its log line says; empty before the first.
    QString LastDeliveryText() const { return LastDelivery; }
    // A delivery ended: the status window shows it, the server check learns from it, and a failure is
    // announced in a balloon (at most one a minute, also with balloons switched off).
    void DeliveryEnded(const PWDeliveryReport &report);
    // Something the user must act on, such as a sign-in that ended: a balloon, also with balloons switched off.
    void AnnounceProblem(const QString &title, const QString &text);
    // The OAuth sign-in of the active profile as the status window shows it; empty when it has none.
    QString SignInText() const { return SignInState ? SignInState() : QString(); }
    std::function<QString()> SignInState;

    // Never throws. A failure is logged with the " (Error #239) " marker and the run ends normally.
    void UpdateStatus(bool force);
    // The balloon timer's end: hide the balloon.
    void BalloonHintTimerTimer();
    const QTimer &BalloonTimer() const { return BalloonHintTimer; }

    // Told after every choice that a lookup's answer brought (not after UpdateStatus: its caller knows).
    std::function<void()> Chosen;

    bool SettingsOpen = false;
    bool UpdateBusy = false;
    bool FirstUpdate = true;
    QString HintText;

private:
    void Guarded(const std::function<void()> &work);
    void Run(bool force);
    // refinement: the public address arrived for the network chosen already.
    void Choose(bool changed, bool force, bool refinement = false);
    void RunLookup();
    QString FactsPart() const;
    QString OrNotAvailable(const QString &text) const;
    void CheckServer();
    void ServerChecked();
    QString WithServerCheck(const QString &hint) const;
    void ShowBalloon(const QString &title, const QString &text);
    void ListenFailed(const QString &reason);

    PWIPNumbers &IPNumbers;
    PWPortForward &PortForward;
    const PWSettings &Settings;
    PWStatusAnnouncer *Announcer;
    std::function<int()> SelectedMenuTag;
    PWReachability *Reachability = nullptr;
    QMetaObject::Connection ReachabilityAnswers;
    QString NetworkHint; // the status text without the server check's line
    QString LastDelivery;
    QElapsedTimer LastFailureBalloon;
    // Hides the balloon 5 s after it was switched on; switching it on while it runs does not restart it.
    QTimer BalloonHintTimer;
    QTimer LookupTimer; // starts the public-address lookup once the run that wants it has ended
    bool LookupRunning = false;
    bool ChoicePending = false; // a lookup's answer came while a run was busy
    PWNetworkFacts LoggedFacts; // the Wi-Fi name, gateway and domain the log last mentioned
};
