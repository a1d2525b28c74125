// The proxy password lives in a real Secret Service (gnome-keyring on a private bus) when one answers;
// the store then holds none. Without one it stays in the store, and the log says so once.
#include "PWKeyring.h"
#include "PWSettings.h"
#include "TBRegistry.h"
#include "TestController.h"
#include "TestSessionBus.h"

#include <gtest/gtest.h>

namespace {
// The password has a space and quotes, so the round trips through the keyring and the store must
// keep them unchanged.
const QString Password = QStringLiteral("pr0xy \"pass\"");

// Controller fixture with a private session bus of its own. Each test decides whether a Secret
// Service runs on it.
class ProxyPasswordKeyring : public ControllerFixture {
protected:
    TestSessionBus Bus;

    // The keyring library and Qt's session bus read these at their first use in this process.
    void UseBus() {
        const QProcessEnvironment environment = Bus.Environment();
        for (const QString &name : environment.keys())
            qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    QString StoredPassword() const {
        // Reads the ProxyPassword value straight from the store with read access. The result is
        // empty when the value is absent.
        TBRegistry registry(KEY_READ, *Store);
        registry.OpenKey(ProgramKeyPath, false);
        return ReadStringDef(registry, QStringLiteral("ProxyPassword"));
    }

    void SetProxy(const QString &password) {
        PWProxySettings &proxy = Controller->Settings().ProxySettings;
        proxy.UseProxy = true;
        proxy.ProxyUsername = QStringLiteral("roaming");
        proxy.ProxyPassword = password;
    }

    PWKeyring::Answer ReadKeyring(QString &password) {
        std::optional<PWKeyring::Answer> answer;
        // Read answers through its callback, later, on the event loop. ProcessUntil runs the loop
        // until the answer arrives; on a timeout the test fails and Unavailable is returned.
        PWKeyring::Desktop()->Read(Home.path() + QStringLiteral("/portwend.reg"), nullptr,
                                   [&](PWKeyring::Answer got, const QString &read) {
                                       answer = got;
                                       password = read;
                                   });
        EXPECT_TRUE(ProcessUntil([&answer] { return answer.has_value(); }));
        return answer.value_or(PWKeyring::Answer::Unavailable);
    }

    // Counts lines, not distinct messages, so a message logged twice gives 2.
    int LinesContaining(const QString &text) const {
        int count = 0;
        for (const QString &line : Controller->LogLines())
            count += line.contains(text) ? 1 : 0;
        return count;
    }
};
} // namespace

TEST_F(ProxyPasswordKeyring, GoesToTheKeyringAndComesBackFromItAtTheNextStart) {
    if (Bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    // StartSecretService returns an empty string on success and a reason otherwise.
    if (const QString reason = Bus.StartSecretService(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    UseBus();
    // UseKeyring is set before the controller starts, so that start already uses the keyring.
    UseKeyring = true;
    StartAndRun();
    SetProxy(Password);
    ASSERT_EQ(SaveAndWait(), QString());
    EXPECT_EQ(StoredPassword(), QString()) << "the store holds no password";
    // GlobalProxySettings is what outgoing requests use. It keeps the password even though the
    // store does not.
    EXPECT_EQ(GlobalProxySettings.ProxyPassword, Password) << "the requests still have it";
    QString inKeyring;
    ASSERT_EQ(ReadKeyring(inKeyring), PWKeyring::Answer::Done);
    EXPECT_EQ(inKeyring, Password);

    // Destroying the controller and starting again makes it read the store and the keyring afresh.
    Controller.reset();
    StartAndRun();
    EXPECT_EQ(Controller->Settings().ProxySettings.ProxyPassword, Password);
    EXPECT_EQ(GlobalProxySettings.ProxyPassword, Password);
    EXPECT_EQ(LinesContaining(QStringLiteral("No keyring answered")), 0);

    SetProxy(QString());
    ASSERT_EQ(SaveAndWait(), QString());
    // Clearing the password and saving removes the keyring entry, so the read reports NotFound.
    EXPECT_EQ(ReadKeyring(inKeyring), PWKeyring::Answer::NotFound) << "a cleared password leaves the keyring too";
}

TEST_F(ProxyPasswordKeyring, AClearPasswordInAnImportedStoreMovesIntoTheKeyringAtTheNextSave) {
    if (Bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    if (const QString reason = Bus.StartSecretService(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    UseBus();
    {
        TBRegistry registry(KEY_ALL_ACCESS, *Store);
        ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
        registry.WriteString(QStringLiteral("ProxyUsername"), QStringLiteral("roaming"));
        registry.WriteString(QStringLiteral("ProxyPassword"), Password);
    }
    UseKeyring = true;
    StartAndRun();
    EXPECT_EQ(Controller->Settings().ProxySettings.ProxyPassword, Password);
    ASSERT_EQ(SaveAndWait(), QString());
    EXPECT_EQ(StoredPassword(), QString());
    QString inKeyring;
    ASSERT_EQ(ReadKeyring(inKeyring), PWKeyring::Answer::Done);
    EXPECT_EQ(inKeyring, Password);
}

// Here only the bus runs, with no Secret Service, so no keyring answers the program.
TEST_F(ProxyPasswordKeyring, WithoutAKeyringItStaysInTheStoreAndTheLogSaysSoOnce) {
    if (Bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    UseBus();
    UseKeyring = true;
    StartAndRun();
    SetProxy(Password);
    ASSERT_EQ(SaveAndWait(), QString());
    // Saving twice: the count of 1 below shows the notice is logged once, not on every save.
    ASSERT_EQ(SaveAndWait(), QString());
    EXPECT_EQ(StoredPassword(), Password);
    EXPECT_EQ(LinesContaining(QStringLiteral("No keyring answered: the proxy password stays in the settings file")), 1);
}
