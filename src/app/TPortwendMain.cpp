#include "TPortwendMain.h"

#include "FetchUrl.h"
#include "MessageCatalogue.h"
#include "PWFirstRunReport.h"
#include "PWIPNumbers.h"
#include "PWKeyring.h"
#include "PWLog.h"
#include "PWNetworkChangeWatcher.h"
#include "PWOAuthAccounts.h"
#include "PWPortForward.h"
#include "PWPortForwardItem.h"
#include "PWReachability.h"
#include "PWRelayListener.h"
#include "PWServiceHosts.h"
#include "PWSettings.h"
#include "PWStatusUpdate.h"
#include "PWVersionCheck.h"
#include "PortwendBuildInfo.h"
#include "TBMessageBox.h"
#include "TBRegistryFileStore.h"
#include "TBTranslateApp.h"
#include "TPortwendTray.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unistd.h>
#include <utility>

TPortwendMain *PortwendMain = nullptr;

namespace {
constexpr int OneShotMs = 1;
constexpr int WatchIPInitialMs = 5000;
constexpr int MsPerSecond = 1000;
// The settings file's balloon waits until the first status balloon has been hidden.
constexpr int StoreBalloonAfterStatusMs = 500;
// How long the deferred start waits for the keyring's proxy password before it goes on without.
constexpr int KeyringPatienceMs = 3000;
const QString HelpFileName = QStringLiteral("Portwendhelp.html");

QString T(const char *key) {
    return Translate(QLatin1String(key));
}
} // namespace

TPortwendMain::TPortwendMain(PWStartOptions options, QObject *parent)
    : QObject(parent), Options(std::move(options)), ElOneInstance(Options.StoreFile, Options.InstanceFolder) {
    setObjectName(QStringLiteral("PortwendMain"));
    PortwendMain = this;
    ResolveDetectionSources();
    CreateTimers();
    CheckSingleInstance();
    Catalogue = std::make_unique<TBTranslateApp>(Options.LanguageFolders);
    TranslateApp = Catalogue.get();
    FEventLog.SetDateFormatSource([] { return Translate(QStringLiteral("DateString")); });
    if (Options.Headless)
        FEventLog.SetEcho(stdout);
    SetLogHandler([this](const QString &text) { FEventLog.AddLog(text); });
    PowerManager = Options.PowerEvents ? Options.PowerEvents : std::make_shared<TBPowerEvents>();
    connect(PowerManager.get(), &TBPowerEvents::Resumed, this, &TPortwendMain::PowerManagerResume);
    CreateTray();
}

TPortwendMain::~TPortwendMain() {
    FormDestroy();
    WatchIPTimer.stop();
    PowerManager.reset();
    NetworkWatcher.reset();
    FStatusUpdate.reset();
    FReachability.reset();  // cancels a running check
    FPortForward.reset();   // stops the listener before anything it reports to goes away
    FOAuthAccounts.reset(); // the relay let go of it above: no token is asked for any more
    FIPNumbers.reset();
    FSettings.reset();
    SetLogHandler({});
    Tray.reset();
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

void TPortwendMain::CreateTray() {
    if (Options.Headless)
        return;
    Tray = std::make_unique<TPortwendTray>(this);
    TPortwendTrayMenu &menu = Tray->TrayMenu();
    connect(menu.pmForceCheck, &QAction::triggered, this, [this] { UpdateStatus(true); });
    connect(&menu, &TPortwendTrayMenu::MenuForwardsClick, this, [this] { UpdateStatus(true); });
    connect(menu.pmHelp, &QAction::triggered, this, &TPortwendMain::pmHelpClick);
    connect(menu.pmClose, &QAction::triggered, this, &TPortwendMain::pmCloseClick);
    connect(menu.pmSettings, &QAction::triggered, this, &TPortwendMain::pmSettingsClick);
    connect(menu.pmStatus, &QAction::triggered, this, &TPortwendMain::StatusRequested);
    connect(menu.pmAbout, &QAction::triggered, this, &TPortwendMain::AboutRequested);
    connect(&Tray->CoolTrayIcon(), &TCoolTrayIcon::DblClick, this, &TPortwendMain::pmSettingsClick);
    connect(&Tray->CoolTrayIcon(), &TCoolTrayIcon::TrayNotFound, this, [this] { FEventLog.SetEcho(stdout); });
    connect(Tray.get(), &TPortwendTray::HintTextChanged, this, &TPortwendMain::HintTextChanged);
    // Enabled by the window keeper for each window it can show.
    for (QAction *window : {menu.pmSettings, menu.pmStatus, menu.pmAbout})
        window->setEnabled(false);
}

TCoolTrayIcon *TPortwendMain::CoolTrayIcon() const {
    return Tray ? &Tray->CoolTrayIcon() : nullptr;
}

TPortwendTrayMenu *TPortwendMain::TrayMenu() const {
    return Tray ? &Tray->TrayMenu() : nullptr;
}

const QTimer &TPortwendMain::Timer(const char *name) const {
    for (const QTimer *timer : {&StartTimer, &StartTimer2, &AldreadyStartedTimer, &WatchIPTimer})
        if (timer->objectName() == QLatin1String(name))
            return *timer;
    return FStatusUpdate->BalloonTimer();
}

QString TPortwendMain::HintText() const {
    return FStatusUpdate ? FStatusUpdate->HintText : QString();
}

void TPortwendMain::CheckSingleInstance() {
    ElOneInstance.SetHeadless(Options.Headless);
    switch (ElOneInstance.TryBecomePrimary()) {
    case TBSingleInstance::Role::Primary:
        connect(&ElOneInstance, &TBSingleInstance::InstanceRun, this, &TPortwendMain::ElOneInstanceInstanceRun);
        break;
    case TBSingleInstance::Role::Duplicate:
        ElOneInstanceExists();
        break;
    case TBSingleInstance::Role::Unguarded:
        break; // said once the texts are loaded (ReportInstance)
    }
}

// On the terminal (and for a lock failure also in the log): the texts exist only once FormCreate has
// loaded the language.
void TPortwendMain::ReportInstance() {
    if (DuplicateTag == 1 && IsBehindBackgroundInstance()) {
        std::fprintf(stderr, "%s\n", qPrintable(BackgroundInstanceText()));
    } else if (DuplicateTag == 1) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(T("AlreadyRunning") + QLatin1Char(' ') +
                                QString::number(ElOneInstance.PrimaryProcessId()) + QStringLiteral(": ") +
                                T("AskedToOpenSettings")));
    } else if (!ElOneInstance.Failure().isEmpty()) {
        const QString line = T("InstanceLockFailed") + QStringLiteral(": ") + ElOneInstance.Failure();
        AddLog(line);
        if (!Options.Headless)
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }
}

void TPortwendMain::ElOneInstanceExists() {
    DuplicateTag = 1;
    ElOneInstance.HandOver(Options.Arguments);
    // The duplicate still completes its start-up and shuts down normally once the loop runs; a desktop
    // start that found the background service first says so where its user looks.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (IsBehindBackgroundInstance())
                TBMessageBox::Show({BackgroundInstanceText(), QString(), TBMessageButtons::Ok, TBMessageButton::Ok,
                                    TBMessageIcon::Warning});
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

bool TPortwendMain::IsBehindBackgroundInstance() const {
    return DuplicateTag == 1 && !Options.Headless && ElOneInstance.PrimaryIsHeadless();
}

// The running instance, its settings file and the way to stop it.
QString TPortwendMain::BackgroundInstanceText() const {
    return T("BackgroundInstance") + QLatin1Char(' ') + QString::number(ElOneInstance.PrimaryProcessId()) +
           QStringLiteral(". ") + T("SettingsFile") + QStringLiteral(": ") + Options.StoreFile + QStringLiteral(". ") +
           T("BackgroundInstanceStop");
}

void TPortwendMain::ElOneInstanceInstanceRun(const QStringList &) {
    AldreadyStartedTimer.start();
}

void TPortwendMain::AldreadyStartedTimerTimer() {
    AldreadyStartedTimer.stop();
    pmSettingsClick();
}

void TPortwendMain::pmSettingsClick() {
    // Headless there is no window to open; the user still learns that the second start arrived.
    if (Options.Headless)
        AddLog(T("SecondStartHeadless"));
    emit SettingsRequested();
}

void TPortwendMain::FormCreate() {
    FSettings = std::make_unique<PWSettings>();
    TBRegistry registry(KEY_READ, *Options.Store);
    ReadSettingsAtStartup(*FSettings, registry);
    ApplySettings();
    ChooseLanguage();
    FIPNumbers = std::make_unique<PWIPNumbers>(QString::fromLatin1(PortwendBuild::FileVersion), Options.Detection);
    CreateProfiles();
    ReadStartupState(registry);
    BuildSelectMenu();
    FVersionText = QString::fromLatin1(PortwendBuild::FileVersion);
    if (PortwendBuild::PreRelease)
        FVersionText += QLatin1Char(' ') + T("Beta");
    AddLog(T("PortwendLogStart") + QStringLiteral(" (v") + FVersionText + QLatin1Char(')'));
    if (!Options.Keyring && !FSettings->ProxySettings.ProxyPassword.isEmpty())
        LogProxyPasswordInStore();
    ReportInstance();
    ReportStoreProblem();
}

// Told once per start: a log line now, and on a desktop a balloon once the first status balloon is over.
void TPortwendMain::ReportStoreProblem() {
    if (const auto *file = dynamic_cast<const TBRegistryFileStore *>(Options.Store.get()))
        StoreReport = PWStoreReport::For(*file);
    if (!StoreReport.IsEmpty())
        AddLog(StoreReport.LogLine());
}

void TPortwendMain::ShowStoreProblemBalloon() {
    if (Tray && !StoreReport.IsEmpty())
        Tray->ShowBalloon(StoreReport.Title, StoreReport.Text);
}

void TPortwendMain::CreateProfiles() {
    FPortForward = std::make_unique<PWPortForward>(MakeRelayListener(RelayServices()));
    FStatusUpdate = std::make_unique<PWStatusUpdate>(*FIPNumbers, *FPortForward, *FSettings, Tray.get(),
                                                     [this] { return SelectedMenuTag(); });
    if (Options.CheckServers) {
        FReachability = std::make_unique<PWReachability>();
        FStatusUpdate->SetServerCheck(FReachability.get());
    }
    CreateOAuthAccounts();
    FStatusUpdate->HintText = T("Updating");
    if (Tray)
        Tray->SetHintText(FStatusUpdate->HintText);
    NetworkWatcher = Options.NetworkWatcher ? Options.NetworkWatcher : std::make_shared<PWNetworkChangeWatcher>();
    FStatusUpdate->Chosen = [this] { ShowAutoChoice(); };
    NetworkWatcher->WatchFacts(Options.Detection.Facts.get());
    connect(NetworkWatcher.get(), &PWNetworkChangeWatcher::NetworkChanged, this, [this] {
        if (WatchIPTimer.isActive())
            UpdateStatus(false);
    });
}

void TPortwendMain::CreateOAuthAccounts() {
    std::shared_ptr<PWKeyring> keyring = Options.TokenKeyring ? Options.TokenKeyring : Options.Keyring;
    FOAuthAccounts = std::make_shared<PWOAuthAccounts>(keyring ? keyring : PWKeyring::Desktop(), Options.StoreFile);
    FPortForward->SetCredentials(FOAuthAccounts);
    FStatusUpdate->SignInState = [this] { return SignInText(); };
    connect(FOAuthAccounts.get(), &PWOAuthAccounts::SignInEnded, this, [this](const QString &, const QString &text) {
        FStatusUpdate->AnnounceProblem(T("OAuthSignInNeededTitle"), text);
    });
}

QString TPortwendMain::SignInText() const {
    const PWPortForwardItem *active = FPortForward ? FPortForward->Selected() : nullptr;
    return active && FOAuthAccounts ? FOAuthAccounts->StateText(active->Name) : QString();
}

// The providers are reached like every other web request: through the program's proxy, when one is set.
void TPortwendMain::UpdateOAuthAccounts() {
    if (!FOAuthAccounts || !FPortForward)
        return;
    const PWProxySettings &proxy = FSettings->ProxySettings;
    const bool useProxy = proxy.UseProxy && !proxy.Proxy.isEmpty() && proxy.ProxyPort > 0 && proxy.ProxyPort <= 65535;
    FOAuthAccounts->SetProxy(useProxy ? QNetworkProxy(QNetworkProxy::HttpProxy, proxy.Proxy, quint16(proxy.ProxyPort),
                                                      proxy.ProxyUsername, proxy.ProxyPassword)
                                      : QNetworkProxy(QNetworkProxy::NoProxy));
    FOAuthAccounts->SetProfiles(PWOAuthAccounts::ProfilesOf(*FPortForward));
    FOAuthAccounts->Recheck();
}

PWRelayServices TPortwendMain::RelayServices() {
    PWRelayServices services;
    services.AddLog = [](const std::string &line) { ::AddLog(QString::fromStdString(line)); };
    services.Translate = [](const char *key) {
        return TranslateApp ? TranslateApp->TranslateUtf8(key) : std::string();
    };
    services.English = [](const char *key) { return EnglishText(key).toStdString(); };
    services.BindHelper = Options.BindHelper.toStdString();
    services.DeliveryEnded = [this](const PWDeliveryReport &report) {
        QMetaObject::invokeMethod(
            this,
            [this, report] {
                if (FStatusUpdate)
                    FStatusUpdate->DeliveryEnded(report);
            },
            Qt::QueuedConnection);
    };
    // Dropped with the controller: a name looked up after the end would have nowhere to go.
    services.OffRelay = [this](std::function<void()> work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    };
    if (Tray) {
        TPortwendTray *tray = Tray.get();
        services.CycleIcons = [tray](bool cycle) { tray->CycleIconsFromAnyThread(cycle); };
        services.SetIconIndex = [tray](int index) { tray->IconIndexFromAnyThread(index); };
    }
    return services;
}

// The ignore list comes from the handle the settings were read with; the profiles open the key anew.
void TPortwendMain::ReadStartupState(TBRegistry &registry) {
    try {
        FIPNumbers->LoadIgnoreList(registry);
        registry.CloseKey();
        TBRegistry profiles(KEY_READ, *Options.Store);
        FPortForward->Load(profiles);
    } catch (...) {
        // What was read stays; the rest keeps its defaults.
    }
    UpdateOAuthAccounts();
}

void TPortwendMain::ResolveDetectionSources() {
    PWDetectionSources &sources = Options.Detection;
    const PWDetectionSources system = PWDetectionSources::System();
    if (!sources.Addresses)
        sources.Addresses = system.Addresses;
    if (!sources.Fetch)
        sources.Fetch = system.Fetch;
    if (!sources.Prober)
        sources.Prober = system.Prober;
    if (!sources.Store)
        sources.Store = Options.Store.get();
    if (!sources.Facts)
        sources.Facts = system.Facts;
}

void TPortwendMain::ApplySettings() {
    FEventLog.SetOptions({FSettings->LoggMaxRows, FSettings->WriteLogFile, FSettings->LogFileName});
    GlobalProxySettings = FSettings->ProxySettings;
    UpdateOAuthAccounts();
    BuildSelectMenu();
    if (PeriodicCheckArmed)
        ArmPeriodicCheck();
}

// A period of zero or less means no periodic check (a zero-interval timer would spin).
void TPortwendMain::ArmPeriodicCheck() {
    PeriodicCheckArmed = true;
    if (WatchIPTimer.interval() > 0)
        WatchIPTimer.start();
    else
        WatchIPTimer.stop();
}

void TPortwendMain::SaveSettings(QObject *context, SaveDone done) {
    const QPointer<QObject> asker(context);
    KeepProxyPasswordInKeyring([this, asker, guarded = context != nullptr, done](bool inKeyring) {
        const QString failure = WriteStore(inKeyring);
        if (done && (!guarded || asker))
            done(failure);
    });
}

QString TPortwendMain::WriteStore(bool passwordInKeyring) {
    PWSettings stored = *FSettings;
    if (passwordInKeyring)
        stored.ProxySettings.ProxyPassword.clear();
    bool profilesSaved = false;
    const bool settingsSaved = SaveSettingsSequence(
        stored, *Options.Store, [this](TBRegistry &registry) { FIPNumbers->SaveIgnoreList(registry); },
        [this, &profilesSaved] {
            TBRegistry profiles(KEY_ALL_ACCESS, *Options.Store);
            profilesSaved = FPortForward->Save(profiles);
        });
    GlobalProxySettings = FSettings->ProxySettings; // the requests need the password the store left out
    if (settingsSaved && profilesSaved)
        return QString();
    const auto *file = dynamic_cast<const TBRegistryFileStore *>(Options.Store.get());
    const QString failure =
        file ? SettingsNotSavedLine(*file) : T("SettingsNotSaved") + QStringLiteral(": ") + Options.StoreFile;
    AddLog(failure);
    return failure;
}

// A store without a password may have its password in the keyring. One the store holds in the clear
// (imported, or kept while no keyring answered) wins, and moves into the keyring at the next save.
// Only a proxy with a user name asks: a keyring that is locked may ask the user to unlock it, which
// takes as long as it takes. then(found) runs with the answer, at once when nothing was asked.
void TPortwendMain::TakeProxyPasswordFromKeyring(std::function<void(bool found)> then) {
    const PWProxySettings &proxy = FSettings->ProxySettings;
    if (!Options.Keyring || !proxy.ProxyPassword.isEmpty() || proxy.ProxyUsername.isEmpty()) {
        then(false);
        return;
    }
    Options.Keyring->Read(Options.StoreFile, this, [this, then](PWKeyring::Answer answer, const QString &password) {
        const bool found = answer == PWKeyring::Answer::Done && FSettings->ProxySettings.ProxyPassword.isEmpty();
        if (found) {
            FSettings->ProxySettings.ProxyPassword = password;
            GlobalProxySettings.ProxyPassword = password;
            KeyringHoldsPassword = true;
            UpdateOAuthAccounts();
        }
        then(found);
    });
}

void TPortwendMain::KeepProxyPasswordInKeyring(std::function<void(bool inKeyring)> then) {
    const QString password = FSettings->ProxySettings.ProxyPassword;
    const auto answered = [this, password, then](PWKeyring::Answer answer, const QString &) {
        if (answer == PWKeyring::Answer::Done) {
            KeyringHoldsPassword = !password.isEmpty();
            then(true);
            return;
        }
        if (!password.isEmpty())
            LogProxyPasswordInStore();
        then(password.isEmpty());
    };
    if (!Options.Keyring || (password.isEmpty() && !KeyringHoldsPassword))
        answered(PWKeyring::Answer::Unavailable, QString());
    else if (password.isEmpty())
        Options.Keyring->Remove(Options.StoreFile, this, answered);
    else
        Options.Keyring->Write(Options.StoreFile, password, this, answered);
}

void TPortwendMain::LogProxyPasswordInStore() {
    if (PasswordInStoreLogged)
        return;
    PasswordInStoreLogged = true;
    AddLog(T("ProxyPasswordInStore") + QStringLiteral(": ") + Options.StoreFile);
}

void TPortwendMain::SetSettingsOpen(bool open) {
    if (!FStatusUpdate)
        return;
    FStatusUpdate->SettingsOpen = open;
    if (open)
        return;
    BuildSelectMenu();
    UpdateStatus(true);
}

void TPortwendMain::ChooseLanguage() {
    // "-U": the built-in English texts, and no window is translated.
    if (Options.NoTranslate) {
        Catalogue->LoadLanguage(QStringLiteral("NoTranslate"), true);
        RegisterDefaultTexts(*Catalogue);
        KeepDateFormat();
        return;
    }
    Catalogue->LoadLanguage(FSettings->Language, true);
    TranslateAll();
    KeepDateFormat();
}

// The log's time stamps keep the layout of the language the program started in: a live switch would
// otherwise mix two layouts in the status window and the file. The next start takes the new one.
void TPortwendMain::KeepDateFormat() {
    const QString format = T("DateString");
    FEventLog.SetDateFormatSource([format] { return format; });
}

void TPortwendMain::TranslateAll() {
    RegisterDefaultTexts(*Catalogue);
    Catalogue->TranslateApplication(QCoreApplication::instance());
    Catalogue->TranslateForm(this);
    RenameDefaultProfile();
    emit Translated();
}

// The catch-all profile is named in the current language; what the status update announced under the
// old name counts as announced under the new one, so a switch alone makes no status change.
void TPortwendMain::RenameDefaultProfile() {
    if (!FPortForward)
        return;
    const bool announced = FPortForward->LastServerText == FPortForward->SelectedServerText();
    FPortForward->DefaultProfile.Name = T("Default");
    if (announced)
        FPortForward->LastServerText = FPortForward->SelectedServerText();
    BuildSelectMenu();
    UpdateOAuthAccounts(); // the relay asks by the new name
}

void TPortwendMain::BuildSelectMenu() {
    if (Tray && FPortForward) {
        QStringList names;
        QList<int> incomplete;
        for (int i = 0; i < FPortForward->Count(); ++i) {
            names << FPortForward->Item(i)->ListName();
            if (!FPortForward->Item(i)->IsValid())
                incomplete << i;
        }
        Tray->TrayMenu().BuildSelectMenu(T("Auto"), names, incomplete);
        ShowAutoChoice();
    }
    const qint64 checkMs = qint64(FSettings->CheckSeconds) * MsPerSecond;
    WatchIPTimer.setInterval(int(std::clamp<qint64>(checkMs, 0, std::numeric_limits<int>::max())));
}

int TPortwendMain::SelectedMenuTag() const {
    return Tray ? Tray->TrayMenu().SelectedMenuTag() : -1;
}

void TPortwendMain::UpdateStatus(bool force) {
    if (!FStatusUpdate)
        return;
    if (FStatusUpdate->UpdateBusy) {
        UpdatePending = true;
        ForcedUpdatePending = ForcedUpdatePending || force;
        return;
    }
    FStatusUpdate->UpdateStatus(force);
    ShowAutoChoice();
    if (UpdatePending)
        QTimer::singleShot(0, this, &TPortwendMain::RunPendingUpdate);
}

// The update that ran read the network before the change that came meanwhile: look again.
void TPortwendMain::RunPendingUpdate() {
    if (!std::exchange(UpdatePending, false))
        return;
    UpdateStatus(std::exchange(ForcedUpdatePending, false));
}

void TPortwendMain::ShowAutoChoice() {
    if (!Tray || !FPortForward)
        return;
    const PWPortForwardItem *active = FPortForward->Selected();
    Tray->TrayMenu().ShowAutoChoice(active ? active->Name : QString());
}

void TPortwendMain::StartTimerTimer() {
    StartTimer.stop();
    if (DuplicateTag == 1)
        return;
    StartTimer2.start();
}

// The first web requests go through the proxy and want its password from the keyring, but the relay
// must not wait for a keyring that asks the user to unlock it: after KeyringPatienceMs the start goes
// on without the password. A later answer still brings it, and a forced update then uses it.
void TPortwendMain::StartTimer2Timer() {
    StartTimer2.stop();
    auto finished = std::make_shared<bool>(false);
    const auto finish = [this, finished] {
        if (!std::exchange(*finished, true))
            FinishDeferredStart();
    };
    TakeProxyPasswordFromKeyring([this, finished, finish](bool found) {
        if (*finished && found)
            UpdateStatus(true);
        finish();
    });
    if (!*finished)
        QTimer::singleShot(KeyringPatienceMs, this, finish);
}

void TPortwendMain::FinishDeferredStart() {
    UpdateStatus(true);
    ReportFirstRun();
    if (!StoreReport.IsEmpty())
        QTimer::singleShot(PWStatusUpdate::BalloonSeconds * MsPerSecond + StoreBalloonAfterStatusMs, this,
                           &TPortwendMain::ShowStoreProblemBalloon);
    ArmPeriodicCheck(); // before the version check waits on the web: changes meanwhile are followed
    CheckForNewVersion();
}

// Headless, every log line is on the terminal already; a desktop started from one gets them too.
void TPortwendMain::ReportFirstRun() {
    const bool echo = !Options.Headless && ::isatty(STDOUT_FILENO);
    for (const QString &line : PWFirstRunReport::Lines(*FPortForward, Options.StoreFile)) {
        AddLog(line);
        if (echo)
            std::printf("%s\n", qPrintable(line));
    }
    std::fflush(stdout);
}

void TPortwendMain::WatchIPTimerTimer() {
    UpdateStatus(false);
    if (TCoolTrayIcon *icon = CoolTrayIcon(); icon && !icon->CycleIcons())
        icon->SetIconIndex(0);
}

void TPortwendMain::PowerManagerResume() {
    UpdateStatus(false);
}

void TPortwendMain::CheckForNewVersion() {
    PWVersionCheck::Fetch fetch = Options.VersionFetch;
    if (!fetch)
        fetch = [](const QString &url) { return FetchUrl(url); };
    PWVersionCheck check(PWVersionCheck::OwnVersion(), fetch,
                         [this](const QString &target) { return ShellOpen(target); });
    check.CheckForNewVersion(FSettings->CheckForUpdates,
                             QStringLiteral("http://") + PWServiceHosts::VersionService(*Options.Store) +
                                 QStringLiteral("/versionfinder.php?p=portwend"),
                             QStringLiteral("http://") + PWServiceHosts::ProductSite(*Options.Store) +
                                 QStringLiteral("/html/products/portwend.php"));
}

bool TPortwendMain::ShellOpen(const QString &target) const {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QUrl url = QFileInfo(target).isAbsolute() ? QUrl::fromLocalFile(target) : QUrl(target);
    return QDesktopServices::openUrl(url);
}

// Without a browser (or without the guide) the user learns where the guide is, or should be.
void TPortwendMain::pmHelpClick() {
    for (const QString &folder : Options.DataFolders) {
        const QString path = folder + QLatin1Char('/') + HelpFileName;
        if (QFileInfo::exists(path)) {
            if (!ShellOpen(path))
                TBMessageBox::Show({T("HelpOpenError") + QLatin1Char('\n') + path, T("Error")});
            return;
        }
    }
    TBMessageBox::Show(
        {T("HelpMissing") + QLatin1Char('\n') + Options.DataFolders.join(QLatin1Char('\n')), T("Error")});
}

void TPortwendMain::pmCloseClick() {
    QCoreApplication::quit();
}

void TPortwendMain::FormDestroy() {
    if (FSettings)
        AddLog(T("PortwendLogClose"));
}
