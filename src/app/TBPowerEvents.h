#pragma once
#include <QObject>

// Tells when the system has resumed from standby or hibernation (logind's PrepareForSleep(false) on
// the system bus). Where there is no system bus or no logind, it simply never fires.
class TBPowerEvents : public QObject {
    Q_OBJECT
public:
    explicit TBPowerEvents(QObject *parent = nullptr);

    // True when the resume notification could be subscribed to.
    bool Enabled() const { return Subscribed; }

signals:
    void Resumed();

private slots:
    void OnPrepareForSleep(bool goingToSleep);

private:
    bool Subscribed = false;
};
