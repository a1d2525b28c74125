#pragma once
#include <QObject>
#include <QTimer>

#include <functional>

// Whether a notification area exists, and waiting for one that comes later (the tray host often
// starts after the programs of a desktop session). Looks once on request, then every RetryMs until
// one appears or RetryLimit further looks found none.
class TBTrayPresence : public QObject {
    Q_OBJECT
public:
    struct Watch {
        std::function<bool()> TrayExists = &TBTrayPresence::SystemTrayExists;
        int RetryMs = 5000;
        int RetryLimit = 36; // 3 minutes at 5 s
    };

    explicit TBTrayPresence(Watch watch, QObject *parent = nullptr);

    // Looks now: Found when there is a tray; otherwise Waiting and the looks every RetryMs begin.
    // Does nothing while already waiting.
    void Look();
    // Stops waiting (the icon was hidden again).
    void Stop();
    bool IsWaiting() const { return RetryTimer.isActive(); }

    // The real check: a StatusNotifierItem host on the session bus, or on X11 an XEmbed tray.
    // On Wayland and other platforms only the former is asked for, and Qt's own check only once a
    // host exists, because Qt decides between its two tray kinds once, at the first look.
    static bool SystemTrayExists();
    static bool StatusNotifierHostExists();

signals:
    void Found();
    void Waiting();
    void NotFound();

private:
    void Retry();

    Watch Config;
    QTimer RetryTimer;
    int Looks = 0;
};
