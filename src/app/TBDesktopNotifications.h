#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>

// The desktop's notification service (org.freedesktop.Notifications on the session bus): where balloon
// hints go while there is no tray to show them at. A new notification replaces the previous one, as a
// balloon does. Calls never wait for the service; without one they do nothing. UI thread.
class TBDesktopNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr const char *Service = "org.freedesktop.Notifications";
    static constexpr const char *Path = "/org/freedesktop/Notifications";

    // appId: the desktop entry's id, also the icon's name.
    explicit TBDesktopNotifications(const QDBusConnection &bus, const QString &appId, QObject *parent = nullptr);

    void Show(const QString &title, const QString &text, int timeoutMs);
    // Closes the one shown last, if it is still shown.
    void Close();

private:
    QDBusConnection Bus;
    QString AppId;
    uint LastId = 0;
};
