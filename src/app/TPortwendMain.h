#pragma once
#include "PWEventLog.h"
#include "TBPowerEvents.h"
#include "TBSingleInstance.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class PWIPNumbers;
class PWNetworkChangeWatcher;
class PWPortForward;
class PWSettings;
class PWStatusUpdate;
class TBRegistry;
class TBRegistryStore;
class TBTranslateApp;
class TCoolTrayIcon;
class TPortwendTray;
struct PWRelayServices;

// How the process was started: everything the controller takes from outside.
struct PWStartOptions {
    QStringList Arguments;  // the command line without the program name
    bool NoTranslate = false;
    bool Headless = false;
    std::shared_ptr<TBRegistryStore> Store;
    QString StoreFile;            // identifies the single instance
    QStringList LanguageFolders;  // searched in order
    QString InstanceFolder;       // lock and socket of the single-instance guard; empty: runtime folder
    QStringList DataFolders;      // read-only data (the user guide), searched in order
    QString BindHelper;           // the mail-port helper program; empty: none
};

// The application controller: owns the long-lived objects, brings them up in a fixed order, drives
// the periodic work through event-loop timers, keeps to one instance per settings file and takes
// everything down again in the reverse order. Lives on the main thread; AddLog is callable from any.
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

    void AddLog(const QString &text) noexcept { Log.AddLog(text); }
    QStringList LogLines() const { return Log.LogLines(); }
    PWEventLog &EventLog() { return Log; }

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

    PWSettings &Settings() { return *SettingsRecord; }
    PWIPNumbers *IPNumbers() const { return Detector.get(); }
    PWPortForward *PortForward() const { return Profiles.get(); }
    PWStatusUpdate *Status() const { return StatusCycle.get(); }
    TCoolTrayIcon *CoolTrayIcon() const;
    QString VersionText() const { return Version; }
    QString HintText() const;
    bool IsDuplicate() const { return DuplicateTag == 1; }

signals:
    // The status text of the tray hint changed.
    void HintTextChanged(const QString &hint);
    // The running instance was started a second time: the settings dialog should open.
    void SettingsRequested();

private:
    void CreateTimers();
    void CreateTray();
    void CheckSingleInstance();
    void ReadStartupState(TBRegistry &registry);
    void ChooseLanguage();
    void ApplyLogOptions();
    void CreateProfiles();
    PWRelayServices RelayServices();
    void FormDestroy();

    void StartTimerTimer();
    void StartTimer2Timer();
    void WatchIPTimerTimer();
    void PowerManagerResume();
    void ElOneInstanceExists();
    void ElOneInstanceInstanceRun(const QStringList &arguments);
    void AldreadyStartedTimerTimer();
    void pmSettingsClick();
    void pmHelpClick();
    void pmCloseClick();

    PWStartOptions Options;
    std::unique_ptr<PWSettings> SettingsRecord;
    std::unique_ptr<PWIPNumbers> Detector;
    std::unique_ptr<PWPortForward> Profiles;
    std::unique_ptr<PWStatusUpdate> StatusCycle;
    QString Version;
    PWEventLog Log;
    std::unique_ptr<TBTranslateApp> Catalogue;
    TBSingleInstance ElOneInstance;
    int DuplicateTag = 0;
    std::unique_ptr<TBPowerEvents> PowerManager;
    std::unique_ptr<PWNetworkChangeWatcher> NetworkWatcher;
    std::unique_ptr<TPortwendTray> Tray;

    QTimer StartTimer;
    QTimer StartTimer2;
    QTimer AldreadyStartedTimer;
    QTimer WatchIPTimer;
};

// The one controller of the process; relay threads reach AddLog through it.
extern TPortwendMain *PortwendMain;
