#include "TPortwendMain.h"

#include "MessageCatalogue.h"
#include "PWLog.h"
#include "PWSettings.h"
#include "PortwendBuildInfo.h"
#include "TBTranslateApp.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

TPortwendMain *PortwendMain = nullptr;

namespace {
constexpr int OneShotMs = 1;
constexpr int WatchIPInitialMs = 5000;
constexpr int MsPerSecond = 1000;
} // namespace

TPortwendMain::TPortwendMain(PWStartOptions options, QObject *parent)
    : QObject(parent), Options(std::move(options)), ElOneInstance(Options.StoreFile, Options.InstanceFolder) {
    setObjectName(QStringLiteral("PortwendMain"));
    PortwendMain = this;
    CreateTimers();
    CheckSingleInstance();
    Catalogue = std::make_unique<TBTranslateApp>(Options.LanguageFolders);
    TranslateApp = Catalogue.get();
    Log.SetDateFormatSource([] { return Translate(QStringLiteral("DateString")); });
    if (Options.Headless)
        Log.SetEcho(stdout);
    SetLogHandler([this](const QString &text) { Log.AddLog(text); });
}

TPortwendMain::~TPortwendMain() {
    FormDestroy();
    SetLogHandler({});
    WatchIPTimer.stop();
    SettingsRecord.reset();
    TranslateApp = nullptr;
    Catalogue.reset();
    if (PortwendMain == this)
        PortwendMain = nullptr;
}

void TPortwendMain::CreateTimers() {
    const auto setUp = [this](QTimer &timer, const char *name, int interval, void (TPortwendMain::*handler)()) {
        timer.setObjectName(QLatin1String(name));
        timer.setInterval(interval);
        connect(&timer, &QTimer::timeout, this, handler);
    };
    setUp(StartTimer, "StartTimer", OneShotMs, &TPortwendMain::StartTimerTimer);
    setUp(StartTimer2, "StartTimer2", OneShotMs, &TPortwendMain::StartTimer2Timer);
    setUp(AldreadyStartedTimer, "AldreadyStartedTimer", OneShotMs, &TPortwendMain::AldreadyStartedTimerTimer);
    setUp(WatchIPTimer, "WatchIPTimer", WatchIPInitialMs, &TPortwendMain::WatchIPTimerTimer);
    StartTimer.start();
}

void TPortwendMain::CheckSingleInstance() {
    if (ElOneInstance.TryBecomePrimary())
        connect(&ElOneInstance, &TBSingleInstance::InstanceRun, this, &TPortwendMain::ElOneInstanceInstanceRun);
    else
        ElOneInstanceExists();
}

void TPortwendMain::ElOneInstanceExists() {
    DuplicateTag = 1;
    ElOneInstance.HandOver(Options.Arguments);
    // The duplicate still completes its start-up and shuts down normally once the loop runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TPortwendMain::ElOneInstanceInstanceRun(const QStringList &) { AldreadyStartedTimer.start(); }

void TPortwendMain::AldreadyStartedTimerTimer() {
    AldreadyStartedTimer.stop();
    emit SettingsRequested();
}

void TPortwendMain::FormCreate() {
    SettingsRecord = std::make_unique<PWSettings>();
    {
        TBRegistry registry(KEY_READ, *Options.Store);
        ReadSettingsAtStartup(*SettingsRecord, registry);
    }
    ApplyLogOptions();
    ChooseLanguage();
    const qint64 checkMs = qint64(SettingsRecord->CheckSeconds) * MsPerSecond;
    WatchIPTimer.setInterval(int(std::clamp<qint64>(checkMs, 0, std::numeric_limits<int>::max())));
    Version = QString::fromLatin1(PortwendBuild::FileVersion);
    if (PortwendBuild::PreRelease)
        Version += QLatin1Char(' ') + Translate(QStringLiteral("Beta"));
    AddLog(Translate(QStringLiteral("PortwendLogStart")) + QStringLiteral(" (v") + Version + QLatin1Char(')'));
}

void TPortwendMain::ApplyLogOptions() {
    Log.SetOptions({SettingsRecord->LoggMaxRows, SettingsRecord->WriteLogFile, SettingsRecord->LogFileName});
}

void TPortwendMain::ChooseLanguage() {
    // "-U": the built-in English texts, and no window is translated.
    if (Options.NoTranslate) {
        Catalogue->LoadLanguage(QStringLiteral("NoTranslate"), true);
        RegisterDefaultTexts(*Catalogue);
        return;
    }
    Catalogue->LoadLanguage(SettingsRecord->Language, true);
    TranslateAll();
}

void TPortwendMain::TranslateAll() {
    RegisterDefaultTexts(*Catalogue);
    Catalogue->TranslateApplication(QCoreApplication::instance());
    Catalogue->TranslateForm(this);
    // The status window, the about box and the settings dialog join here, each while it is open.
}

void TPortwendMain::StartTimerTimer() {
    StartTimer.stop();
    if (DuplicateTag == 1)
        return;
    StartTimer2.start();
}

void TPortwendMain::StartTimer2Timer() {
    StartTimer2.stop();
    // A period of zero or less means no periodic check (a zero-interval timer would spin).
    if (WatchIPTimer.interval() > 0)
        WatchIPTimer.start();
}

void TPortwendMain::WatchIPTimerTimer() {}

void TPortwendMain::FormDestroy() {
    if (SettingsRecord)
        AddLog(Translate(QStringLiteral("PortwendLogClose")));
}
