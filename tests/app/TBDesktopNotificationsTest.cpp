// Without a tray, balloons go to the desktop's notification service: a real D-Bus daemon on a private
// bus, with a small notification server of the test's own on it.
#include "TBDesktopNotifications.h"
#include "TCoolTrayIcon.h"

#include "QtWidgetsApp.h"
#include "TestEventLoop.h"
#include "TestSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {
// Notification server exported on the private bus. It records every Notify call and every
// CloseNotification id for the test to inspect.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString App, Icon, Title, Text;
        uint Replaces;
        QVariantMap Hints;
        int TimeoutMs;
    };
    std::vector<Shown> Notes;
    std::vector<uint> Closed;

public slots:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &title, const QString &text,
                const QStringList &, const QVariantMap &hints, int timeoutMs) {
        Notes.push_back({app, icon, title, text, replaces, hints, timeoutMs});
        // The reply id is the replaced id when one is given, else the fixed 41. So the second
        // note's Replaces field shows whether the client kept the id from the first reply.
        return replaces ? replaces : 41;
    }
    void CloseNotification(uint id) { Closed.push_back(id); }
};

// A tray watch whose check always reports that no tray is present.
TBTrayPresence::Watch NoTray() {
    return {[] { return false; }, 60000, 1};
}
} // namespace

TEST(TBDesktopNotifications, WithoutATrayBalloonsBecomeNotificationsThatReplaceAndClose) {
    EnsureQtWidgetsApp();
    TestSessionBus bus;
    if (bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    // The server uses a connection of its own, so the program, on a second connection, reaches it
    // through the bus daemon like any other client.
    QDBusConnection serverBus = QDBusConnection::connectToBus(bus.Address, QStringLiteral("notification-server"));
    NotificationServer server;
    ASSERT_TRUE(serverBus.registerObject(QLatin1String(TBDesktopNotifications::Path), &server,
                                         QDBusConnection::ExportAllSlots));
    // The object is registered before the service name, so the service never answers without the
    // object behind it.
    ASSERT_TRUE(serverBus.registerService(QLatin1String(TBDesktopNotifications::Service)));

    TCoolTrayIcon icon(NoTray());
    icon.SetNotificationBus(QDBusConnection::connectToBus(bus.Address, QStringLiteral("portwend")));
    icon.SetIconVisible(true);
    // The final argument 5 arrives as TimeoutMs 5000, so it is given in seconds.
    icon.ShowBalloonHint(QStringLiteral("Status changed"), QStringLiteral("Selected server: Office"), bitInfo, 5);
    ASSERT_TRUE(ProcessUntil([&] { return server.Notes.size() == 1; }));
    const NotificationServer::Shown &first = server.Notes[0];
    EXPECT_EQ(first.Title, QStringLiteral("Status changed"));
    EXPECT_EQ(first.Text, QStringLiteral("Selected server: Office"));
    EXPECT_EQ(first.Icon, QStringLiteral("org.portwend.Portwend"));
    EXPECT_EQ(first.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.portwend.Portwend"));
    EXPECT_EQ(first.TimeoutMs, 5000);
    // The first balloon replaces nothing, so it is sent with id 0.
    EXPECT_EQ(first.Replaces, 0u);

    // Let the id of the first arrive, then the next balloon takes its place and hiding closes it.
    ProcessFor(100);
    icon.ShowBalloonHint(QStringLiteral("Status changed"), QStringLiteral("Selected server: Home"), bitInfo, 5);
    ASSERT_TRUE(ProcessUntil([&] { return server.Notes.size() == 2; }));
    EXPECT_EQ(server.Notes[1].Replaces, 41u);
    icon.HideBalloonHint();
    ASSERT_TRUE(ProcessUntil([&] { return server.Closed.size() == 1; }));
    // Hiding the balloon closes the id the server returned, 41.
    EXPECT_EQ(server.Closed[0], 41u);
    // The named connections are dropped, so a later test does not reuse them.
    QDBusConnection::disconnectFromBus(QStringLiteral("portwend"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
}

#include "TBDesktopNotificationsTest.moc"
