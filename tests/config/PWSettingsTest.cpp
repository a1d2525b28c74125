/*
 * Checks PWSettings against an in-memory registry store: constructed and freshly loaded defaults,
 * how ReadSettingsAtStartup treats stored values of the right and wrong type, and what Save and
 * SaveSettingsSequence write and in which order. It also checks where a refused write stops a save
 * and how GlobalProxySettings follows the loaded or saved proxy part. Seed writes values under the
 * program key, LoadAtStartup reads them through a read-only registry, and Stored looks a value up
 * in the store directly, giving nothing when it was never written.
 */
#include "PWSettings.h"

#include "PortwendBuildInfo.h"

#include <gtest/gtest.h>

namespace {
struct SettingsTest : ::testing::Test {
    TBMemoryStore Store;

    // Loading and saving copy the proxy part into this global, and several tests compare against
    // it, so it starts at defaults.
    void SetUp() override { GlobalProxySettings = PWProxySettings(); }
    void Reset() {
        TBRegistry registry(KEY_ALL_ACCESS, Store);
        // Deleting the whole SOFTWARE key lets each case, or a second save, start without earlier
        // values.
        registry.DeleteKey(QStringLiteral("\\SOFTWARE"));
    }

    void Seed(const std::function<void(TBRegistry &)> &fill) {
        TBRegistry writer(KEY_ALL_ACCESS, Store);
        ASSERT_TRUE(writer.OpenKey(ProgramKeyPath, true));
        fill(writer);
    }

    PWSettings LoadAtStartup() {
        PWSettings settings;
        TBRegistry registry(KEY_READ, Store);
        ReadSettingsAtStartup(settings, registry);
        return settings;
    }

    std::optional<TBRegistryValue> Stored(const char *name) {
        return Store.ReadValue(QStringList{HKEY_LOCAL_MACHINE} + TBSplitKeyPath(ProgramKeyPath), QLatin1String(name));
    }
};
} // namespace

TEST_F(SettingsTest, FreshMachineGivesDefaultsAndEmptyLogFileName) {
    const PWSettings constructed;
    EXPECT_EQ(constructed.LogFileName, PWSettings::DefaultLogFileName());
    EXPECT_TRUE(constructed.LogFileName.endsWith(QStringLiteral("/portwend/Portwend.log")));

    // Constructing gives the default log path, but loading from an empty store leaves LogFileName
    // empty.
    const PWSettings s = LoadAtStartup();
    EXPECT_EQ(s.Port, 25);
    EXPECT_EQ(s.LoggMaxRows, 2000);
    EXPECT_FALSE(s.WriteLogFile);
    EXPECT_EQ(s.LogFileName, QString());
    EXPECT_FALSE(s.CheckPOP3);
    EXPECT_EQ(s.POP3CheckInterval, 5);
    EXPECT_TRUE(s.CheckForUpdates);
    EXPECT_TRUE(s.ShowBalloonHint);
    EXPECT_EQ(s.IPUpdateType, 0);
    EXPECT_EQ(s.TraceRouteDestination, QString::fromLatin1(PortwendBuild::ProductSiteHost));
    EXPECT_EQ(s.TraceRouteMaxTTL, 4);
    EXPECT_EQ(s.Language, QStringLiteral("English"));
    EXPECT_EQ(s.CheckSeconds, 30);
    EXPECT_FALSE(s.AllowOtherUsers);
    EXPECT_FALSE(s.ProxySettings.UseProxy);
    EXPECT_EQ(s.ProxySettings.Proxy, QString());
    EXPECT_EQ(s.ProxySettings.ProxyPort, 8080);
    EXPECT_EQ(s.ProxySettings.ProxyUsername, QString());
    EXPECT_EQ(s.ProxySettings.ProxyPassword, QString());
    EXPECT_EQ(GlobalProxySettings, s.ProxySettings);
}

TEST_F(SettingsTest, StoredValuesAreReadAsStoredAndOthersKeepDefaults) {
    struct Case {
        const char *Name;
        std::function<void(TBRegistry &)> Fill;
        std::function<void(const PWSettings &)> Check;
    };
    // For IPUpdateType, 257 (0x101) reads as 1 and 255 (0xFF) reads as -1, the low byte taken as
    // signed; a WriteLogFile of 2 reads as true.
    const std::vector<Case> cases{
        {"only CheckSeconds", [](TBRegistry &r) { r.WriteInteger(QStringLiteral("CheckSeconds"), 60); },
         [](const PWSettings &s) {
             EXPECT_EQ(s.CheckSeconds, 60);
             EXPECT_EQ(s.Port, 25);
             EXPECT_EQ(s.LogFileName, QString());
             EXPECT_EQ(s.Language, QStringLiteral("English"));
         }},
        {"IPUpdateType 257", [](TBRegistry &r) { r.WriteInteger(QStringLiteral("IPUpdateType"), 257); },
         [](const PWSettings &s) { EXPECT_EQ(s.IPUpdateType, 1); }},
        {"IPUpdateType 255", [](TBRegistry &r) { r.WriteInteger(QStringLiteral("IPUpdateType"), 255); },
         [](const PWSettings &s) { EXPECT_EQ(s.IPUpdateType, -1); }},
        {"WriteLogFile 2", [](TBRegistry &r) { r.WriteInteger(QStringLiteral("WriteLogFile"), 2); },
         [](const PWSettings &s) { EXPECT_TRUE(s.WriteLogFile); }},
        {"Port as a string",
         [](TBRegistry &r) {
             r.WriteString(QStringLiteral("Port"), QStringLiteral("2525"));
             r.WriteInteger(QStringLiteral("LoggMaxRows"), -3);
             r.WriteString(QStringLiteral("LogFileName"), QStringLiteral("/var/log/x.log"));
         },
         [](const PWSettings &s) {
             // Port stored as a string has the wrong type and leaves the default 25, while the
             // negative row count and the log path are taken as stored.
             EXPECT_EQ(s.Port, 25);
             EXPECT_EQ(s.LoggMaxRows, -3) << "taken unvalidated";
             EXPECT_EQ(s.LogFileName, QStringLiteral("/var/log/x.log"));
         }},
        {"proxy values",
         [](TBRegistry &r) {
             r.WriteBool(QStringLiteral("UseProxy"), true);
             r.WriteString(QStringLiteral("Proxy"), QStringLiteral("proxy.lan"));
             r.WriteString(QStringLiteral("ProxyPassword"), QStringLiteral("\"p\\a=ss\u00e5\n"));
         },
         [](const PWSettings &s) {
             EXPECT_TRUE(s.ProxySettings.UseProxy);
             // Quotes, a backslash, an equals sign, a non-ASCII letter and a newline all survive
             // in the password.
             EXPECT_EQ(s.ProxySettings.ProxyPassword, QStringLiteral("\"p\\a=ss\u00e5\n"));
             EXPECT_EQ(GlobalProxySettings, s.ProxySettings);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        Seed(c.Fill);
        c.Check(LoadAtStartup());
    }
}

TEST_F(SettingsTest, SaveWritesEveryValueInOrderAndBooleansAsZeroOrOne) {
    Seed([](TBRegistry &r) { r.WriteInteger(QStringLiteral("WriteLogFile"), 2); });
    PWSettings settings = LoadAtStartup();
    settings.IPUpdateType = -1;
    SaveSettingsSequence(settings, Store);
    // The WriteLogFile of 2 was read as true and is saved as 1; IPUpdateType -1 is stored as the
    // DWORD 0xFFFFFFFF.
    EXPECT_EQ(Stored("WriteLogFile")->DWord, 1u);
    EXPECT_EQ(Stored("IPUpdateType")->DWord, 0xFFFFFFFFu);
    Reset();
    SaveSettingsSequence(settings, Store);
    TBRegistry registry(KEY_READ, Store);
    registry.OpenKeyReadOnly(ProgramKeyPath);
    QStringList expected;
    for (const auto &row : PWSettings::Fields())
        expected << QLatin1String(row.Name);
    for (const auto &row : PWProxySettings::Fields())
        expected << QLatin1String(row.Name);
    // Saved into an emptied key, the value names must equal the PWSettings field names followed by
    // the PWProxySettings field names, in their Fields() order.
    EXPECT_EQ(registry.GetValueNames(), expected);
}

TEST_F(SettingsTest, ThirdWriteRefusedStopsTheSave) {
    Seed([](TBRegistry &r) {
        r.WriteInteger(QStringLiteral("LoggMaxRows"), 10);
        r.WriteBool(QStringLiteral("UseProxy"), false);
    });
    PWSettings settings = LoadAtStartup();
    settings.Port = 2525;
    settings.LoggMaxRows = 20;
    settings.WriteLogFile = true;
    settings.Language = QStringLiteral("Deutsch");
    settings.ProxySettings.UseProxy = true;
    settings.ProxySettings.Proxy = QStringLiteral("proxy.lan");
    Store.RefuseNthWrite(3); // Port, LoggMaxRows, then WriteLogFile
    TBRegistry registry(KEY_ALL_ACCESS, Store);
    // OpenKey without creating works because Seed already made the key.
    ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, false));
    // Save reports failure. The two writes before the refusal remain, nothing from WriteLogFile on
    // is written, and UseProxy keeps its seeded 0 although the settings hold true.
    EXPECT_FALSE(settings.Save(registry));
    EXPECT_EQ(Stored("Port")->DWord, 2525u);
    EXPECT_EQ(Stored("LoggMaxRows")->DWord, 20u);
    EXPECT_FALSE(Stored("WriteLogFile"));
    EXPECT_FALSE(Stored("Language"));
    EXPECT_EQ(Stored("UseProxy")->DWord, 0u);
    EXPECT_FALSE(Stored("Proxy"));
}

TEST_F(SettingsTest, GlobalProxyFollowsTheSaveEvenWhenNothingIsWritten) {
    PWSettings settings;
    settings.ProxySettings.UseProxy = true;
    settings.ProxySettings.Proxy = QStringLiteral("proxy.lan");
    settings.ProxySettings.ProxyPassword = QStringLiteral("secret");
    Store.RefuseNthWrite(1); // the key cannot even be created
    bool ignoreListCalled = false, profilesCalled = false;
    // Even with the key never created, both the ignore-list and the profiles callbacks run, and
    // the global proxy is set from the settings.
    SaveSettingsSequence(
        settings, Store, [&](TBRegistry &) { ignoreListCalled = true; }, [&] { profilesCalled = true; });
    EXPECT_FALSE(Store.KeyExists(QStringList{HKEY_LOCAL_MACHINE} + TBSplitKeyPath(ProgramKeyPath)));
    EXPECT_TRUE(ignoreListCalled);
    EXPECT_TRUE(profilesCalled);
    EXPECT_EQ(GlobalProxySettings, settings.ProxySettings);

    GlobalProxySettings = PWProxySettings();
    // The throwing callback does not stop the copy to the global, and the throw does not leave
    // SaveSettingsSequence, or the check below would never run.
    SaveSettingsSequence(settings, Store, [](TBRegistry &) { throw std::runtime_error("unexpected"); });
    EXPECT_EQ(GlobalProxySettings, settings.ProxySettings) << "copied after an unexpected failure too";
}
