/*
 * Subscribes to logind's PrepareForSleep signal on the system bus and emits Resumed when the
 * signal carries false, which is sent on waking.
 */
#include "TBPowerEvents.h"

#include <QDBusConnection>

TBPowerEvents::TBPowerEvents(QObject *parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    Subscribed = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(OnPrepareForSleep(bool)));
}

void TBPowerEvents::OnPrepareForSleep(bool goingToSleep) {
    // The true call, sent before sleep, is ignored.
    if (!goingToSleep)
        emit Resumed();
}
