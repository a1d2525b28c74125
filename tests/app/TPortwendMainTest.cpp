/*
 * Checks the TPortwendMain controller through ControllerFixture: what it does at start, which
 * events run a status update, and when updates wait. It also covers how settings are applied and
 * saved, and what a second start or a background instance is told. The rest covers how an unusable
 * settings file and a slow keyring are handled. Fetches counts requests to the echo services, so
 * tests set it to zero and watch whether it rises to tell that an update ran.
 */
#include "TPortwendMain.h"

#include "FakeKeyring.h"
#include "PWIPNumbers.h"
#include "PWPortForward.h"
#include "PWSettings.h"
#include "PWStatusUpdate.h"
#include "PortwendBuildInfo.h"
#include "TBMessageBox.h"
#include "TBRegistryFileStore.h"
#include "TBSingleInstance.h"
#include "TCoolTrayIcon.h"
#include "TestController.h"
#include "TestFiles.h"
#include "TestPaths.h"

#include <QFile>
#include <QProcess>

#include <csignal>
#include <future>

namespace {
// Log lines are matched by their end, since a line may carry text before the message itself.
bool HasLineEnding(const QStringList &lines, const QString &text) {
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.endsWith(text); });
}
} // namespace

TEST_F(ControllerFixture, DeferredStartUpdatesOnceThenArmsThePeriodicCheck) {
    StartAndRun();
    EXPECT_TRUE(ProcessUntil([this] { return Fetches.load() > 0; }))
        << "the first forced update has the echo services asked, after its choice";
    EXPECT_FALSE(Controller->StatusUpdate()->FirstUpdate);
    // After the first forced update, the periodic check is armed at 30 s.
    EXPECT_EQ(Controller->Timer("WatchIPTimer").interval(), 30 * 1000);
    EXPECT_TRUE(HasLineEnding(Controller->LogLines(), QStringLiteral("Portwend started (v") +
                                                          QLatin1String(PortwendBuild::FileVersion) +
                                                          QLatin1Char(')')));
}

TEST_F(ControllerFixture, ResumeAndNetworkChangesUpdateWhileSettingsWaitForTheDialog) {
    StartAndRun();
    struct Case {
        const char *Name;
        std::function<void()> Event;
    };
    const std::vector<Case> cases{
        {"resume", [this] { emit Power->Resumed(); }},
        {"network change", [this] { emit Watcher->NetworkChanged(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Fetches is reset before each event, so a rise comes from that event alone.
        Fetches = 0;
        c.Event();
        EXPECT_TRUE(ProcessUntil([this] { return Fetches.load() > 0; }))
            << "no public address known yet, so the update asks again";
        Controller->SetSettingsOpen(true);
        Fetches = 0;
        c.Event();
        // 200 ms gives a waiting update time to show itself had it not been held back.
        ProcessFor(200);
        EXPECT_EQ(Fetches.load(), 0) << "updates wait while the settings dialog is open";
        Controller->SetSettingsOpen(false);
        EXPECT_TRUE(ProcessUntil([this] { return Fetches.load() > 0; })) << "closing the dialog runs a forced update";
    }
}

TEST_F(ControllerFixture, ForcedUpdateAskedForDuringARunningOneFollowsIt) {
    StartAndRun();
    int nested = 0;
    // The hook runs while a fetch is under way. The counter lets only the first fetch ask for
    // another forced update, so the follow-up does not ask again in turn.
    DuringFetch = [&] {
        if (nested++ == 0)
            Controller->UpdateStatus(true); // an OK while the update waits for the web
    };
    Fetches = 0;
    Controller->UpdateStatus(true);
    // Fetches done by the outer call; the follow-up must push the count above this.
    const int firstRun = Fetches.load();
    // The hook is cleared so the follow-up update runs without asking for yet another.
    DuringFetch = {};
    EXPECT_TRUE(ProcessUntil([&] { return Fetches.load() > firstRun; })) << "the forced update was not lost";
}

TEST_F(ControllerFixture, AppliedSettingsTakeEffectAtOnce) {
    StartAndRun();
    PWSettings &settings = Controller->Settings();
    settings.CheckSeconds = 7;
    settings.WriteLogFile = true;
    settings.LogFileName = QStringLiteral("applied.log");
    settings.ProxySettings.UseProxy = true;
    settings.ProxySettings.Proxy = QStringLiteral("proxy.lan");
    Controller->ApplySettings();
    // CheckSeconds 7 becomes a 7000 ms timer that is running at once.
    EXPECT_EQ(Controller->Timer("WatchIPTimer").interval(), 7000);
    EXPECT_TRUE(Controller->Timer("WatchIPTimer").isActive());
    EXPECT_EQ(GlobalProxySettings, settings.ProxySettings);
    Controller->AddLog(QStringLiteral("into the file"));
    // Flushing makes sure the line is on disk before the file is read below.
    Controller->EventLog().Flush();
    QFile log(Home.path() + QStringLiteral("/portwend/applied.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "a bare log file name goes to the state folder";
    EXPECT_TRUE(log.readAll().contains("into the file"));
}

TEST_F(ControllerFixture, SaveSettingsWritesEverythingOrSaysWhatFailed) {
    StartAndRun();
    Controller->Settings().Port = 2626;
    Controller->PortForward()->DefaultProfile.Server = QStringLiteral("smtp.example.org");
    // An empty string from SaveAndWait means every write succeeded; the profile is then read back
    // from its own key under the program key.
    EXPECT_EQ(SaveAndWait(), QString());
    TBRegistry registry(KEY_READ, *Store);
    ASSERT_TRUE(registry.OpenKeyReadOnly(ProgramKeyPath + QStringLiteral("\\SMTP_Default")));
    EXPECT_EQ(registry.ReadString(QStringLiteral("Server")), QStringLiteral("smtp.example.org"));

    // The first write is refused, so the save fails. Its message names the settings file and is
    // also the last log line.
    Store->RefuseNthWrite(1);
    const QString failure = SaveAndWait();
    EXPECT_TRUE(failure.contains(QStringLiteral("portwend.reg"))) << failure.toStdString();
    EXPECT_TRUE(Controller->LogLines().last().endsWith(failure)) << "the log says the same";
}

TEST_F(ControllerFixture, SecondStartHeadlessAsksForTheSettingsAndLogsWhyNoneOpen) {
    // Started headless, so the controller cannot open a settings dialog.
    StartAndRun(true);
    int requests = 0;
    QObject::connect(Controller.get(), &TPortwendMain::SettingsRequested, [&] { ++requests; });
    TBSingleInstance second(Home.path() + QStringLiteral("/portwend.reg"), Home.path());
    ASSERT_EQ(second.TryBecomePrimary(), TBSingleInstance::Role::Duplicate);
    // HandOver waits for the primary to answer, and the primary answers only while this thread
    // processes events, so the handover runs on another thread.
    auto handedOver = std::async(std::launch::async, [&] { return second.HandOver({}); });
    EXPECT_TRUE(ProcessUntil([&] { return requests == 1; }));
    EXPECT_TRUE(handedOver.get());
    EXPECT_TRUE(Controller->LogLines().last().contains(QStringLiteral("no settings dialog opens")));
}

// The background service holds the instance: a start from the desktop menu says so in a message box
// (and on the terminal), naming the running process, its settings file and how to stop it.
TEST_F(ControllerFixture, DesktopStartBehindTheBackgroundServiceSaysWhichAndHowToStopIt) {
    const QString storeFile = Home.path() + QStringLiteral("/portwend.reg");
    WriteAll(storeFile, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
                        "\"Port\"=dword:00000000\n\"CheckForUpdates\"=dword:00000000\n");
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), Home.path());
    service.setProcessEnvironment(environment);
    service.start(BinaryDir() + QStringLiteral("/portwend"), {"--headless", "--store", storeFile});
    // Output from the child is taken as the sign that it started and holds the instance.
    ASSERT_TRUE(service.waitForReadyRead(10000)) << "the background instance did not start";
    std::vector<TBMessageRequest> boxes;
    // The message box is replaced by a recorder that answers Ok, so the test collects the text
    // without a window; the answerer is cleared after.
    TBMessageBox::SetAnswerer([&](const TBMessageRequest &box) {
        boxes.push_back(box);
        return TBMessageButton::Ok;
    });
    Start(false);
    EXPECT_TRUE(Controller->IsDuplicate());
    EXPECT_TRUE(ProcessUntil([&] { return !boxes.empty(); }));
    TBMessageBox::SetAnswerer({});
    // The process id is read before the child is stopped, because the expected text names it.
    const qint64 servicePid = service.processId();
    ::kill(servicePid, SIGTERM);
    service.waitForFinished(10000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, QStringLiteral("Portwend already runs in the background, without windows, as process ") +
                                 QString::number(servicePid) + QStringLiteral(". Settings file: ") + storeFile +
                                 QStringLiteral(". To use Portwend with its tray icon, stop the background service "
                                                "first with: systemctl --user stop portwend"));
}

TEST_F(ControllerFixture, UnusableStoreIsToldOnceInTheLogAndInABalloon) {
    const QString path = Home.path() + QStringLiteral("/portwend.reg");
    // The file's content does not parse as a settings file. The store is replaced before Start, so
    // the controller opens this file.
    WriteAll(path, "\x01 not a settings file");
    Store = std::make_shared<TBRegistryFileStore>(path);
    Start();
    QStringList balloons;
    QObject::connect(Controller->CoolTrayIcon(), &TCoolTrayIcon::BalloonHintRequested,
                     [&](const QString &title, const QString &text) {
                         if (title == QStringLiteral("The settings file could not be used"))
                             balloons << title + QStringLiteral(": ") + text;
                     });
    // The settings-file balloon comes after the first status balloon, so up to three waits are
    // allowed for it.
    for (int wait = 0; wait < 3 && balloons.isEmpty(); ++wait)
        ProcessUntil([&] { return !balloons.isEmpty(); }); // it follows the first status balloon
    ASSERT_EQ(balloons.size(), 1);
    const QStringList told = Controller->LogLines().filter(QStringLiteral("could not be used"));
    ASSERT_EQ(told.size(), 1);
    // The one log line ends with the same "title: text" as the balloon.
    EXPECT_TRUE(told[0].endsWith(balloons[0])) << told[0].toStdString();
    EXPECT_TRUE(balloons[0].contains(path + QStringLiteral(" (it is not a settings file)")));
    // The unusable file is kept beside the original path with ".bad" added.
    EXPECT_TRUE(balloons[0].endsWith(QStringLiteral("The original is kept as ") + path + QStringLiteral(".bad")));
}

TEST_F(ControllerFixture, TheRelayDoesNotWaitForAKeyringThatKeepsTheUserWaiting) {
    auto desk = std::make_shared<FakeKeyring>();
    Keyring = desk;
    {
        TBRegistry registry(KEY_ALL_ACCESS, *Store);
        ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
        // A stored proxy user name makes the controller ask the keyring for that user's password
        // at start.
        registry.WriteString(QStringLiteral("ProxyUsername"), QStringLiteral("roaming"));
    }
    StartAndRun(); // the periodic check is armed while the keyring still asks
    // The fake keyring holds its answer, so exactly one request is still waiting after the start
    // has completed.
    ASSERT_EQ(desk->Waiting(), 1u);
    // The password entry is keyed by the settings file's path.
    desk->Entries[Home.path() + QStringLiteral("/portwend.reg")] = QStringLiteral("s3cret");
    desk->AnswerNext();
    EXPECT_EQ(Controller->Settings().ProxySettings.ProxyPassword, QStringLiteral("s3cret")) << "a late answer counts";
}
