// The proxy password in a real Secret Service (gnome-keyring) on a private session bus; and what a
// program sees on a bus without one.
#include "PWKeyring.h"

#include "QtApp.h"
#include "TestEventLoop.h"
#include "TestSessionBus.h"

#include <gtest/gtest.h>

#include <optional>

namespace {
// The keyring library reads the bus address and home from the environment at its first use.
void UseBus(const TestSessionBus &bus) {
    // Every variable of the private bus's environment is copied into this process, so UseBus must
    // run before the test's first keyring call.
    const QProcessEnvironment environment = bus.Environment();
    for (const QString &name : environment.keys())
        qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
    qunsetenv("XDG_CURRENT_DESKTOP");
}

// One store's entry, each call waited for as the test's own step.
struct Entry {
    // Key is the store file path whose password is kept, and each path is a separate entry in the
    // service.
    QString Key;
    std::shared_ptr<PWKeyring> Keyring = PWKeyring::Desktop();

    // The reply only records the answer and the password read, and ProcessUntil runs events until
    // the answer arrives. If it never does, the failed expectation is reported and Unavailable is
    // returned in its place.
    PWKeyring::Answer Wait(const std::function<void(PWKeyring::Reply)> &ask, QString *password = nullptr) const {
        std::optional<PWKeyring::Answer> answer;
        ask([&](PWKeyring::Answer got, const QString &read) {
            answer = got;
            if (password)
                *password = read;
        });
        EXPECT_TRUE(ProcessUntil([&] { return answer.has_value(); }));
        return answer.value_or(PWKeyring::Answer::Unavailable);
    }
    PWKeyring::Answer Read(QString &password) const {
        return Wait([this](PWKeyring::Reply reply) { Keyring->Read(Key, nullptr, std::move(reply)); }, &password);
    }
    PWKeyring::Answer Write(const QString &password) const {
        return Wait([&](PWKeyring::Reply reply) { Keyring->Write(Key, password, nullptr, std::move(reply)); });
    }
    PWKeyring::Answer Remove() const {
        return Wait([this](PWKeyring::Reply reply) { Keyring->Remove(Key, nullptr, std::move(reply)); });
    }
};
} // namespace

TEST(PWKeyring, KeepsOnePasswordPerStoreInTheSecretService) {
    EnsureQtApp();
    TestSessionBus bus;
    // The test is skipped, not failed, when no bus or no Secret Service can be started.
    if (bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    if (const QString reason = bus.StartSecretService(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    UseBus(bus);

    const Entry office{QStringLiteral("/home/u/.config/portwend/portwend.reg")};
    const Entry other{QStringLiteral("/tmp/other.reg")};
    QString password;
    // The sequence is: nothing before the first write, a password with quotes and a non-ASCII
    // letter read back unchanged, a second store path unaffected, an overwrite, a removal, and a
    // second removal that still reports Done.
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

TEST(PWKeyring, AnAnswerForAnAskerThatHasGoneIsDropped) {
    EnsureQtApp();
    TestSessionBus bus;
    if (bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    if (const QString reason = bus.StartSecretService(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    UseBus(bus);
    const Entry entry{QStringLiteral("/tmp/gone.reg")};
    bool reached = false;
    {
        // The asker is destroyed as soon as Write returns, before any event can deliver the
        // answer. The write must still happen, and the callback tied to the gone asker must never
        // run.
        QObject asker;
        entry.Keyring->Write(entry.Key, QStringLiteral("x"), &asker,
                             [&reached](PWKeyring::Answer, const QString &) { reached = true; });
    }
    QString password;
    ASSERT_EQ(entry.Read(password), PWKeyring::Answer::Done) << "the write itself went on";
    EXPECT_EQ(password, QStringLiteral("x"));
    EXPECT_FALSE(reached);
}

TEST(PWKeyring, WithoutASecretServiceItIsUnavailable) {
    EnsureQtApp();
    TestSessionBus bus;
    if (bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    // On a bus with no Secret Service, both reading and writing report Unavailable rather than
    // NotFound or Done.
    UseBus(bus);
    const Entry entry{QStringLiteral("/tmp/a.reg")};
    QString password;
    EXPECT_EQ(entry.Read(password), PWKeyring::Answer::Unavailable);
    EXPECT_EQ(entry.Write(QStringLiteral("x")), PWKeyring::Answer::Unavailable);
}
