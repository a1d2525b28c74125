/*
 * Drives the tray search with one timer. Look checks at once, and if there is no tray, it starts
 * counting retries from zero. Each timeout checks again and ends with Found, or with NotFound
 * after RetryLimit failed checks. An active timer is the waiting state that Look and IsWaiting
 * test.
 */
#include "TBTrayPresence.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QSystemTrayIcon>

TBTrayPresence::TBTrayPresence(Watch watch, QObject *parent) : QObject(parent), Config(std::move(watch)) {
    RetryTimer.setInterval(Config.RetryMs);
    connect(&RetryTimer, &QTimer::timeout, this, &TBTrayPresence::Retry);
}

void TBTrayPresence::Look() {
    if (RetryTimer.isActive())
        return;
    if (Config.TrayExists()) {
        emit Found();
        return;
    }
    // The count is reset, so a new wait after NotFound or Stop gets the full RetryLimit again.
    Looks = 0;
    RetryTimer.start();
    emit Waiting();
}

void TBTrayPresence::Stop() {
    RetryTimer.stop();
}

void TBTrayPresence::Retry() {
    if (Config.TrayExists()) {
        RetryTimer.stop();
        emit Found();
    } else if (++Looks >= Config.RetryLimit) {
        RetryTimer.stop();
        emit NotFound();
    }
}

bool TBTrayPresence::StatusNotifierHostExists() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusConnectionInterface *daemon = bus.isConnected() ? bus.interface() : nullptr;
    return daemon && daemon->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

bool TBTrayPresence::SystemTrayExists() {
    if (StatusNotifierHostExists())
        return true;
    // Qt's XEmbed check is asked only on X11; on other platforms, no host means no tray.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return QSystemTrayIcon::isSystemTrayAvailable();
    return false;
}
