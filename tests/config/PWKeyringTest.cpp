// The proxy password in a real Secret Service (gnome-keyring) on a private session bus; and what a
// program sees on a bus without one.
#include "PWKeyring.h"

#include "QtApp.h"
#include "TestSessionBus.h"

#include <gtest/gtest.h>

namespace {
// The keyring library reads the bus address and home from the environment at its first use.
void UseBus(const TestSessionBus &bus) {
    const QProcessEnvironment environment = bus.Environment();
    for (const QString &name : environment.keys())
        qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
    qunsetenv("XDG_CURRENT_DESKTOP");
}
} // namespace

TEST(PWKeyring, KeepsOnePasswordPerStoreInTheSecretService) {
    EnsureQtApp();
    TestSessionBus bus;
    if (bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    if (const QString reason = bus.StartSecretService(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    UseBus(bus);

    const PWKeyring office(QStringLiteral("/home/u/.config/portwend/portwend.reg"));
    const PWKeyring other(QStringLiteral("/tmp/other.reg"));
    QString password;
    EXPECT_EQ(office.Read(password), PWKeyring::Answer::NotFound);
    ASSERT_EQ(office.Write(QStringLiteral("s3cret \"pass\" ü")), PWKeyring::Answer::Done);
    ASSERT_EQ(office.Read(password), PWKeyring::Answer::Done);
    EXPECT_EQ(password, QStringLiteral("s3cret \"pass\" ü"));
    EXPECT_EQ(other.Read(password), PWKeyring::Answer::NotFound) << "one entry per store file";
    ASSERT_EQ(office.Write(QStringLiteral("changed")), PWKeyring::Answer::Done);
    ASSERT_EQ(office.Read(password), PWKeyring::Answer::Done);
    EXPECT_EQ(password, QStringLiteral("changed"));
    EXPECT_EQ(office.Remove(), PWKeyring::Answer::Done);
    EXPECT_EQ(office.Read(password), PWKeyring::Answer::NotFound);
    EXPECT_EQ(office.Remove(), PWKeyring::Answer::Done) << "nothing left to remove";
}

TEST(PWKeyring, WithoutASecretServiceItIsUnavailable) {
    EnsureQtApp();
    TestSessionBus bus;
    if (bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    UseBus(bus);
    QString password;
    EXPECT_EQ(PWKeyring(QStringLiteral("/tmp/a.reg")).Read(password), PWKeyring::Answer::Unavailable);
    EXPECT_EQ(PWKeyring(QStringLiteral("/tmp/a.reg")).Write(QStringLiteral("x")), PWKeyring::Answer::Unavailable);
}
