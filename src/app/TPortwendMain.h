#pragma once
#include "PWEventLog.h"
#include "TBSingleInstance.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class PWSettings;
class TBRegistryStore;
class TBTranslateApp;

// How the process was started: everything the controller takes from outside.
struct PWStartOptions {
    QStringList Arguments;  // the command line without the program name
    bool NoTranslate = false;
    bool Headless = false;
    std::shared_ptr<TBRegistryStore> Store;
    QString StoreFile;             // identifies the single instance
    QStringList LanguageFolders;   // searched in order
    QString InstanceFolder;        // lock and socket of the single-instance guard; empty: runtime folder
};

// The application controller: owns the long-lived objects, brings them up in a fixed order, drives
// the periodic work through event-loop timers, keeps to one instance per settings file and takes
// everything down again in the reverse order. Lives on the main thread; AddLog is callable from any.
class TPortwendMain : public QObject {
    Q_OBJECT
public:
    explicit TPortwendMain(PWStartOptions options, QObject *parent = nullptr);
    ~TPortwendMain() override;

    // Loads settings and language, logs the start line. Runs once, right after construction.
    void FormCreate();

    // Registers the message defaults and puts the installed language on the application title, the
    // controller's own components and every open window. UI thread; also after a language switch.
    void TranslateAll();

    void AddLog(const QString &text) noexcept { Log.AddLog(text); }
    QStringList LogLines() const { return Log.LogLines(); }
    PWEventLog &EventLog() { return Log; }

    PWSettings &Settings() { return *SettingsRecord; }
    QString VersionText() const { return Version; }
    bool IsDuplicate() const { return DuplicateTag == 1; }

    bool SettingsOpen = false;
    bool UpdateBusy = false;
    bool FirstUpdate = true;

signals:
    // The running instance was started a second time: the settings dialog should open.
    void SettingsRequested();

private:
    void CreateTimers();
    void CheckSingleInstance();
    void ChooseLanguage();
    void ApplyLogOptions();
    void FormDestroy();

    void StartTimerTimer();
    void StartTimer2Timer();
    void WatchIPTimerTimer();
    void ElOneInstanceExists();
    void ElOneInstanceInstanceRun(const QStringList &arguments);
    void AldreadyStartedTimerTimer();

    PWStartOptions Options;
    std::unique_ptr<PWSettings> SettingsRecord;
    QString Version;
    PWEventLog Log;
    std::unique_ptr<TBTranslateApp> Catalogue;
    TBSingleInstance ElOneInstance;
    int DuplicateTag = 0;

    QTimer StartTimer;
    QTimer StartTimer2;
    QTimer AldreadyStartedTimer;
    QTimer WatchIPTimer;
};

// The one controller of the process; relay threads reach AddLog through it.
extern TPortwendMain *PortwendMain;
