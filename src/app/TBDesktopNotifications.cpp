/*
 * Sends balloon texts to the desktop notification service over D-Bus without waiting for answers.
 * Show passes the id of the last notification as the one to replace, and later stores the id the
 * service answers with. Close asks the service to close that id.
 */
#include "TBDesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
QDBusMessage Call(const char *method) {
    return QDBusMessage::createMethodCall(QLatin1String(TBDesktopNotifications::Service),
                                          QLatin1String(TBDesktopNotifications::Path),
                                          QLatin1String(TBDesktopNotifications::Service), QLatin1String(method));
}
} // namespace

TBDesktopNotifications::TBDesktopNotifications(const QDBusConnection &bus, const QString &appId, QObject *parent)
    : QObject(parent), Bus(bus), AppId(appId) {}

void TBDesktopNotifications::Show(const QString &title, const QString &text, int timeoutMs) {
    if (!Bus.isConnected())
        return;
    QDBusMessage notify = Call("Notify");
    const QVariantMap hints{{QStringLiteral("desktop-entry"), AppId}};
    // The arguments follow Notify's order: application name, id to replace (0 for a new one), icon
    // name, summary, body, no actions, hints, and timeout in milliseconds.
    notify << QCoreApplication::applicationName() << LastId << AppId << title << text << QStringList() << hints
           << timeoutMs;
    auto *watcher = new QDBusPendingCallWatcher(Bus.asyncCall(notify), this);
    // The watcher is a child of this object and deletes itself once the reply arrives; an error
    // reply leaves LastId as it was.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isValid())
            LastId = reply.value();
        call->deleteLater();
    });
}

void TBDesktopNotifications::Close() {
    // An id of 0 means nothing has been shown yet.
    if (!Bus.isConnected() || LastId == 0)
        return;
    QDBusMessage close = Call("CloseNotification");
    close << LastId;
    Bus.asyncCall(close);
}
