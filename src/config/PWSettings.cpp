/*
 * Settings record driven by one field table. The constructor applies each row's default, and Load
 * and Save walk the rows in table order before handing over to the proxy record. The start-up read
 * and the save sequence both open the program key under HKEY_LOCAL_MACHINE and both end by
 * assigning the proxy record to GlobalProxySettings. The save sequence keeps its writes only
 * through the store transaction's Commit.
 */
#include "PWSettings.h"

#include "PortwendBuildInfo.h"

#include <QDir>

#include <array>

namespace {
// Kept as a function so the row holds a pointer and the text is built each time defaults are
// applied, not when the table is initialised.
QString DefaultTraceRouteDestination() {
    return QString::fromLatin1(PortwendBuild::ProductSiteHost);
}

using Row = TBFieldRow<PWSettings>;
// Load and save order.
const std::array<Row, 14> SettingsRows{{
    {"Port", &PWSettings::Port, qint32(25)},
    {"LoggMaxRows", &PWSettings::LoggMaxRows, qint32(2000)},
    {"WriteLogFile", &PWSettings::WriteLogFile, false},
    {"LogFileName", &PWSettings::LogFileName, &PWSettings::DefaultLogFileName, true},
    {"CheckPOP3", &PWSettings::CheckPOP3, false},
    {"POP3CheckInterval", &PWSettings::POP3CheckInterval, qint32(5)},
    {"CheckForUpdates", &PWSettings::CheckForUpdates, true},
    {"ShowBalloonHint", &PWSettings::ShowBalloonHint, true},
    {"IPUpdateType", &PWSettings::IPUpdateType, qint32(0)},
    {"TraceRouteDestination", &PWSettings::TraceRouteDestination, &DefaultTraceRouteDestination},
    {"TraceRouteMaxTTL", &PWSettings::TraceRouteMaxTTL, qint32(4)},
    {"Language", &PWSettings::Language, "English"},
    {"CheckSeconds", &PWSettings::CheckSeconds, qint32(30)},
    {"AllowOtherUsers", &PWSettings::AllowOtherUsers, false},
}};
} // namespace

// Defaults, loading and saving all take this span over the same static table, in its order.
std::span<const TBFieldRow<PWSettings>> PWSettings::Fields() {
    return SettingsRows;
}

PWSettings::PWSettings() {
    ApplyFieldDefaults(*this, Fields());
}

QString PWSettings::StateFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset, empty or relative XDG_STATE_HOME is ignored: with it set to "state" and home
    // /home/u, the folder is /home/u/.local/state/portwend.
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/portwend");
}

QString PWSettings::DefaultLogFileName() {
    return StateFolder() + QStringLiteral("/Portwend.log");
}

bool PWSettings::Load(const TBRegistry &registry) {
    LoadFields(*this, registry, Fields());
    ProxySettings.Load(registry);
    GlobalProxySettings = ProxySettings;
    // Always true; values that could not be read are not reported.
    return true;
}

bool PWSettings::Save(TBRegistry &registry) const {
    // The && skips the proxy save once a field write has been refused.
    return SaveFields(*this, registry, Fields()) && ProxySettings.Save(registry);
}

void ReadSettingsAtStartup(PWSettings &settings, TBRegistry &registry) {
    try {
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        registry.OpenKeyReadOnly(ProgramKeyPath);
        settings.Load(registry);
    } catch (...) {
        // Values read so far stay; the rest keep their defaults.
    }
    GlobalProxySettings = settings.ProxySettings;
}

bool SaveSettingsSequence(const PWSettings &settings, TBRegistryStore &store,
                          const std::function<void(TBRegistry &)> &writeIgnoreList,
                          const std::function<void()> &writeProfileList) {
    TBStoreTransaction transaction(store);
    bool finished = false;
    try {
        // Scoped inside the try, so this handle is destroyed before Commit runs.
        TBRegistry registry(KEY_ALL_ACCESS, store);
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        registry.OpenKey(ProgramKeyPath, true);
        settings.Save(registry);
        if (writeIgnoreList)
            writeIgnoreList(registry);
        registry.CloseKey();
        if (writeProfileList)
            writeProfileList();
        finished = true;
    } catch (...) {
        // The remaining steps are skipped and nothing of the sequence is kept; the proxy copy below
        // happens regardless.
    }
    GlobalProxySettings = settings.ProxySettings;
    // Commit is reached only when no step threw.
    return finished && transaction.Commit();
}
