#pragma once
// A real controller in the test process: a memory store, the machine's addresses and the web as the
// test says, its own single-instance folder, and the power and network events in the test's hand.
#include "PWKeyring.h"
#include "PWNetworkChangeWatcher.h"
#include "QtApp.h"
#include "TBRegistry.h"
#include "TPortwendMain.h"
#include "TestEventLoop.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

class ControllerAddresses final : public PWAddressSource {
public:
    QStringList LocalAddresses() override { return Listed; }
    QStringList Listed{QStringLiteral("192.168.7.20")};
};

// The Wi-Fi name, gateway and domain as the test says: none unless it says so, whatever network the
// machine running the test is on.
class ControllerFacts final : public PWNetworkFactsSource {
public:
    PWNetworkFacts Current() override { return Facts; }
    PWNetworkFacts Facts;
};

class ControllerFixture : public ::testing::Test {
protected:
    QTemporaryDir Home;
    std::shared_ptr<TBMemoryStore> Store = std::make_shared<TBMemoryStore>();
    std::shared_ptr<ControllerAddresses> Addresses = std::make_shared<ControllerAddresses>();
    std::shared_ptr<TBPowerEvents> Power;
    std::shared_ptr<PWNetworkChangeWatcher> Watcher;
    std::atomic<int> Fetches{0};
    // Runs inside every web request (the event loop keeps running there in the program too).
    std::function<void()> DuringFetch;
    PWIcmpProberFactory Prober; // empty: the system's
    std::shared_ptr<ControllerFacts> Facts = std::make_shared<ControllerFacts>();
    std::unique_ptr<TPortwendMain> Controller;
    bool UseKeyring = false;            // the desktop's keyring, unless the test gives its own
    std::shared_ptr<PWKeyring> Keyring; // the test's keyring (used with or without UseKeyring)
    bool CheckServers = false;          // the test's servers are checked only where a test asks for it

    static quint16 FreePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Stored values of the program key before the start: a free port and no version check.
    void SeedSettings() {
        TBRegistry registry(KEY_ALL_ACCESS, *Store);
        ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
        registry.WriteInteger(QStringLiteral("Port"), FreePort());
        registry.WriteBool(QStringLiteral("CheckForUpdates"), false);
    }

    void Start(bool headless = false, QStringList languageFolders = {}) {
        EnsureQtApp();
        qputenv("XDG_STATE_HOME", Home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", Home.path().toLocal8Bit()); // the autostart entry lands here too
        Power = std::make_shared<TBPowerEvents>();
        Watcher = std::make_shared<PWNetworkChangeWatcher>();
        SeedSettings();
        PWStartOptions options;
        options.Headless = headless;
        options.Store = Store;
        options.StoreFile = Home.path() + QStringLiteral("/portwend.reg");
        options.InstanceFolder = Home.path();
        options.LanguageFolders = std::move(languageFolders);
        options.Detection.Addresses = Addresses;
        options.Detection.Fetch = [this](const QString &) {
            ++Fetches;
            if (DuringFetch)
                DuringFetch();
            return QString();
        };
        options.VersionFetch = options.Detection.Fetch;
        options.Detection.Prober = Prober;
        options.Detection.Facts = Facts;
        options.PowerEvents = Power;
        options.NetworkWatcher = Watcher;
        options.Keyring = Keyring ? Keyring : UseKeyring ? PWKeyring::Desktop() : nullptr;
        options.CheckServers = CheckServers;
        Controller = std::make_unique<TPortwendMain>(std::move(options));
        Controller->FormCreate();
    }

    // Up to the end of the deferred start: the first forced update ran and the periodic check is armed.
    void StartAndRun(bool headless = false) {
        Start(headless);
        ASSERT_TRUE(ProcessUntil([this] { return Controller->Timer("WatchIPTimer").isActive(); }));
    }

    // Saves and waits for the keyring, if any: empty when saved, else why not.
    QString SaveAndWait() {
        std::optional<QString> failure;
        Controller->SaveSettings(nullptr, [&failure](const QString &why) { failure = why; });
        EXPECT_TRUE(ProcessUntil([&failure] { return failure.has_value(); }));
        return failure.value_or(QStringLiteral("no answer"));
    }

    void TearDown() override { Controller.reset(); }
};
