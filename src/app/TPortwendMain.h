#pragma once
#include "PWEventLog.h"
#include "PWIPNumbers.h"
#include "PWStoreReport.h"
#include "TBPowerEvents.h"
#include "TBSingleInstance.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class PWKeyring;
class PWNetworkChangeWatcher;
class PWOAuthAccounts;
class PWPortForward;
class PWReachability;
class PWSettings;
class PWStatusUpdate;
class TBRegistry;
class TBRegistryStore;
class TBTranslateApp;
class TCoolTrayIcon;
class TPortwendTray;
class TPortwendTrayMenu;
struct PWRelayServices;

// How the process was started: everything the controller takes from outside.
struct PWStartOptions {
    QStringList Arguments; // the command line without the program name
    bool NoTranslate = false;
    bool Headless = false;
    std::shared_ptr<TBRegistryStore> Store;
    QString StoreFile;           // identifies the single instance
    QStringList LanguageFolders; // searched in order
    QString InstanceFolder;      // lock and socket of the single-instance guard; empty: runtime folder
    QStringList DataFolders;     // read-only data (the user guide), searched in order
    QString BindHelper;          // the mail-port helper program; empty: none
    // The proxy password goes to this keyring (one entry per StoreFile) when it answers; none: it stays
    // in the store (headless).
    std::shared_ptr<PWKeyring> Keyring;
    // Where OAuth tokens are read and kept: never in the store, so also headless; null: Keyring, else the
    // desktop's keyring.
    std::shared_ptr<PWKeyring> TokenKeyring;
    // Whether the active server is checked in the background for being reachable (see PWReachability).
    bool CheckServers = true;
    // The outside world the controller looks at. Parts left empty are the system's own: the local
    // interfaces, FetchUrlOverIPv4, ICMP, logind's resume signal, netlink.
    PWDetectionSources Detection;
    // The version check's web request; empty: FetchUrl (by name, any address family).
    std::function<QString(const QString &url)> VersionFetch;
    std::shared_ptr<TBPowerEvents> PowerEvents;
    std::shared_ptr<PWNetworkChangeWatcher> NetworkWatcher;
};

// The application controller: owns the long-lived objects, brings them up in a fixed order, drives
// the periodic work through event-loop timers, keeps to one instance per settings file and takes
// everything down again in the reverse order. Lives on the main thread; AddLog is callable from any.
// Naming: an owned object is held in the field F<Name> and reached everywhere else through <Name>().
class TPortwendMain : public QObject {
    Q_OBJECT
public:
    explicit TPortwendMain(PWStartOptions options, QObject *parent = nullptr);
    ~TPortwendMain() override;

    // Loads settings, language, detector and profiles; logs the start line. Runs once, right after
    // construction.
    void FormCreate();

    // Registers the message defaults and puts the installed language on the application title, the
    // controller's own components and every open window. UI thread; also after a language switch.
    void TranslateAll();

    void AddLog(const QString &text) noexcept { FEventLog.AddLog(text); }
    QStringList LogLines() const { return FEventLog.LogLines(); }
    PWEventLog &EventLog() { return FEventLog; }

    // Puts the settings into effect: the log's rows and file, the web requests' proxy, the Select submenu
    // and the period of the check. At start and after the settings dialog's OK. Main thread.
    void ApplySettings();
    // Outcome of a save: empty when saved, else the log line that says why not.
    using SaveDone = std::function<void(const QString &failure)>;
    // Writes the settings, the ignore list and the profile list in one save sequence; the in-memory
    // settings keep the edits whatever happens. With a keyring the proxy password goes there first and
    // the store is written once the keyring answered; done then runs, and only while context still
    // exists (null: no such guard). Without keyring work done runs before this returns. A refused
    // write is also logged. Never waits and never nests an event loop. Main thread.
    void SaveSettings(QObject *context, SaveDone done);
    // The settings dialog opened or closed: status updates wait while it is open; on closing the
    // Select submenu is rebuilt and a forced update runs (at once, or when a running one ends).
    void SetSettingsOpen(bool open);

    // Detects the network and chooses the destination (see PWStatusUpdate). Main thread.
    void UpdateStatus(bool force);
    // The Select submenu mirrors the profile list; also sets the periodic check's interval.
    void BuildSelectMenu();
    // The Select submenu's automatic entry names the profile the automatic choice picked.
    void ShowAutoChoice();
    // The user's pick in the Select submenu, or -1 (automatic; always so without a desktop).
    int SelectedMenuTag() const;
    // Asks the desktop to open a file or web address; false when it cannot.
    bool ShellOpen(const QString &target) const;
    void CheckForNewVersion();

    PWSettings &Settings() { return *FSettings; }
    PWIPNumbers *IPNumbers() const { return FIPNumbers.get(); }
    PWPortForward *PortForward() const { return FPortForward.get(); }
    PWStatusUpdate *StatusUpdate() const { return FStatusUpdate.get(); }
    PWReachability *Reachability() const { return FReachability.get(); }
    PWOAuthAccounts *OAuthAccounts() const { return FOAuthAccounts.get(); }
    TCoolTrayIcon *CoolTrayIcon() const;
    TPortwendTrayMenu *TrayMenu() const;
    QString VersionText() const { return FVersionText; }
    TBRegistryStore &Store() const { return *Options.Store; }
    QString StoreFile() const { return Options.StoreFile; }
    const PWDetectionSources &DetectionSources() const { return Options.Detection; }
    const QTimer &Timer(const char *name) const;
    QString HintText() const;
    bool IsDuplicate() const { return DuplicateTag == 1; }

signals:
    // The status text of the tray hint changed.
    void HintTextChanged(const QString &hint);
    // The user asked for a window (tray menu, double-click, a second start). Headless nobody answers.
    void SettingsRequested();
    void StatusRequested();
    void AboutRequested();
    // The installed language was put on the controller; open windows should take it too.
    void Translated();

private:
    void TakeProxyPasswordFromKeyring(std::function<void(bool found)> then);
    // then(true) when the keyring holds the password now (or there is none to keep).
    void KeepProxyPasswordInKeyring(std::function<void(bool inKeyring)> then);
    QString WriteStore(bool passwordInKeyring);
    void FinishDeferredStart();
    void RenameDefaultProfile();
    void KeepDateFormat();
    void LogProxyPasswordInStore();
    void CreateTimers();
    void CreateTray();
    void CheckSingleInstance();
    void ReportInstance();
    void ReportFirstRun();
    void ReadStartupState(TBRegistry &registry);
    void ResolveDetectionSources();
    void ChooseLanguage();
    void ReportStoreProblem();
    void ShowStoreProblemBalloon();
    void CreateProfiles();
    void CreateOAuthAccounts();
    // The OAuth profiles, the proxy to their providers and what the keyring holds now.
    void UpdateOAuthAccounts();
    QString SignInText() const;
    PWRelayServices RelayServices();
    void FormDestroy();

    void StartTimerTimer();
    void StartTimer2Timer();
    void WatchIPTimerTimer();
    void PowerManagerResume();
    void ElOneInstanceExists();
    // This is a desktop start that handed over to an instance without windows (the background service).
    bool IsBehindBackgroundInstance() const;
    QString BackgroundInstanceText() const;
    void ElOneInstanceInstanceRun(const QStringList &arguments);
    void AldreadyStartedTimerTimer();
    void pmSettingsClick();
    void RunPendingUpdate();
    void ArmPeriodicCheck();
    void pmHelpClick();
    void pmCloseClick();

    PWStartOptions Options;
    std::unique_ptr<PWSettings> FSettings;
    std::unique_ptr<PWIPNumbers> FIPNumbers;
    std::unique_ptr<PWPortForward> FPortForward;
    std::unique_ptr<PWReachability> FReachability;
    std::unique_ptr<PWStatusUpdate> FStatusUpdate;
    // Shared with the relay, which asks it for tokens; released by the relay before the controller does.
    std::shared_ptr<PWOAuthAccounts> FOAuthAccounts;
    QString FVersionText;
    PWStoreReport StoreReport;
    PWEventLog FEventLog;
    std::unique_ptr<TBTranslateApp> Catalogue;
    TBSingleInstance ElOneInstance;
    int DuplicateTag = 0;
    std::shared_ptr<TBPowerEvents> PowerManager;
    std::shared_ptr<PWNetworkChangeWatcher> NetworkWatcher;
    std::unique_ptr<TPortwendTray> Tray;

    QTimer StartTimer;
    QTimer StartTimer2;
    QTimer AldreadyStartedTimer;
    QTimer WatchIPTimer;
    // A forced update asked for while another one was still running; it runs when that one ends.
    bool UpdatePending = false; // asked for while an update ran: runs after it, with the newest facts
    bool ForcedUpdatePending = false;
    // The periodic check runs from the end of the deferred start on (never during the version check).
    bool PeriodicCheckArmed = false;
    bool KeyringHoldsPassword = false;
    bool PasswordInStoreLogged = false;
};

// The one controller of the process; relay threads reach AddLog through it.
extern TPortwendMain *PortwendMain;
