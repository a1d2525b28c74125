#pragma once
#include "PWProxySettings.h"

#include <QString>

#include <functional>

// The program's settings; each field is also the name of its value in the program key.
// Owned by the controller, changed only on the main thread (the settings dialog).
class PWSettings {
public:
    PWSettings();

    bool CheckForUpdates;
    qint32 Port; // the port the relay listens on ("Listen to port:")
    qint32 LoggMaxRows;
    bool WriteLogFile;
    QString LogFileName;
    bool CheckPOP3;
    qint32 POP3CheckInterval;
    bool ShowBalloonHint;
    qint8 IPUpdateType; // 0 = local interface changes, 1 = trace route
    QString TraceRouteDestination;
    qint32 TraceRouteMaxTTL;
    QString Language;
    qint32 CheckSeconds;
    bool AllowOtherUsers; // other users of this machine may send through the relay
    PWProxySettings ProxySettings;

    // Reads every field from the registry's current key, then the proxy values, then copies the proxy
    // record into GlobalProxySettings. Absent or unreadable values keep the field, except LogFileName,
    // which becomes empty when absent. Values are taken unvalidated, as stored.
    bool Load(const TBRegistry &registry);
    // Writes every field, then the proxy values; false at the first refused write, after which
    // nothing more is written.
    bool Save(TBRegistry &registry) const;

    static std::span<const TBFieldRow<PWSettings>> Fields();
    // $XDG_STATE_HOME/portwend (~/.local/state/portwend): where the log goes unless told otherwise.
    static QString StateFolder();
    static QString DefaultLogFileName();
};

// Start-up read: opens the program key read-only on the given handle (a missing key just leaves the
// defaults), loads the settings and copies their proxy record into GlobalProxySettings. The handle
// stays open on the key for the caller's further reads.
void ReadSettingsAtStartup(PWSettings &settings, TBRegistry &registry);

// Save sequence after the settings dialog was confirmed: writes the settings, then the ignore list
// (writeIgnoreList, on the open key), closes the key, then the profile list (writeProfileList, which
// opens the key itself, on the same store). The whole sequence is one transaction of the store: it is
// kept whole (one replacement of the settings file) or, after a refused write or a failure, not at
// all. Whatever happened, GlobalProxySettings ends up equal to the settings' proxy record.
// True when the sequence was kept.
bool SaveSettingsSequence(const PWSettings &settings, TBRegistryStore &store,
                          const std::function<void(TBRegistry &)> &writeIgnoreList = {},
                          const std::function<void()> &writeProfileList = {});
