/*
 * Tests of the status window TPortwendStatus, built from a PWStatusSources whose pointers lead to
 * the fixture's settings, IP numbers, relay, event log and a workgroup backend. Open stops the
 * window's update timer, so each refresh happens only when a test calls UpdateTimerTimer. The
 * workgroup query runs outside that call, and Settle pumps events until it has finished.
 * PWSambaWorkgroup reads its answer from the config files under tests/data/samba, and
 * HeldWorkgroups stands in for a query that blocks until the test releases it.
 */
#include "TPortwendStatus.h"

#include "EnglishTextsAndLog.h"
#include "MessageCatalogue.h"
#include "PWEventLog.h"
#include "PWIPNumbers.h"
#include "PWLogGridModel.h"
#include "PWPortForward.h"
#include "PWSambaWorkgroup.h"
#include "PWSettings.h"
#include "QtWidgetsApp.h"
#include "TBTranslateApp.h"
#include "TestEventLoop.h"

#include <QAccessible>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace {
const QString SambaData = QStringLiteral(PORTWEND_SOURCE_DIR "/tests/data/samba/");

// Answers once the test lets it, and counts the questions: a slow workgroup query.
class HeldWorkgroups : public PWWorkgroupBackend {
public:
    // Counts first and then blocks on Release, so a test can see that a query has started while it
    // is still waiting. Queries is atomic because the query can run away from the test's thread.
    bool QueryWorkgroup(QString &name) override {
        ++Queries;
        Release.acquire();
        name = QStringLiteral("SLOWNET");
        return true;
    }
    // Always reports failure.
    bool JoinWorkgroup(const QString &) override { return false; }

    std::atomic<int> Queries = 0;
    // Starts at 0, so the first acquire blocks. Each release lets one query finish.
    std::counting_semaphore<16> Release{0};
};

std::unique_ptr<PWPortForwardItem> Office() {
    auto profile = std::make_unique<PWPortForwardItem>();
    profile->Name = QStringLiteral("Office");
    profile->Server = QStringLiteral("10.0.0.25");
    profile->Port = 25;
    profile->IP = QStringLiteral("10.0.0.0");
    profile->Mask = QStringLiteral("255.0.0.0");
    return profile;
}

class TPortwendStatusTest : public testing::Test {
protected:
    // The probe server closes when SetUp returns, which leaves its port free for the relay. The
    // log is capped at 3 lines and writes no file.
    void SetUp() override {
        EnsureQtWidgetsApp();
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        Settings.Port = probe.serverPort(); // free a moment ago; the relay takes it
        Relay.Add(Office());
        Log.SetOptions({3, false, {}});
    }

    // The window keeps pointers to fixture members, which live as long as the test does.
    std::unique_ptr<TPortwendStatus> Open(PWWorkgroupBackend &workgroups) {
        PWStatusSources sources;
        sources.IPNumbers = &IPNumbers;
        sources.PortForward = &Relay;
        sources.Log = &Log;
        sources.Settings = &Settings;
        sources.Workgroups = &workgroups;
        auto window = std::make_unique<TPortwendStatus>(sources);
        window->UpdateTimer().stop(); // the test ticks
        return window;
    }

    static QString Field(TPortwendStatus &window, const char *name) {
        return window.findChild<QLineEdit *>(QLatin1String(name))->text();
    }

    // Fails the test if the query is still running when ProcessUntil gives up.
    static void Settle(TPortwendStatus &window) {
        ASSERT_TRUE(ProcessUntil([&] { return !window.WorkgroupQueryRunning(); }));
    }

    EnglishTextsAndLog Texts;
    PWSettings Settings;
    PWIPNumbers IPNumbers{QStringLiteral("1.0.0.0")};
    PWPortForward Relay{MakeRelayListener({})};
    PWEventLog Log;
};
} // namespace

TEST_F(TPortwendStatusTest, FieldsShowTheProgramsStateOrNotAvailable) {
    // A domain-member config yields no workgroup, so together with the empty IP numbers and no
    // selected profile, every field shows "n/a".
    PWSambaWorkgroup inDomain(SambaData + QStringLiteral("domain-member.conf"), QString());
    auto window = Open(inDomain);
    Settle(*window);
    for (const char *field : {"LocalIP", "ExternalIP", "Network", "SelectedServer", "Workgroup"}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(Field(*window, field), QStringLiteral("n/a"));
    }

    PWSambaWorkgroup home(SambaData + QStringLiteral("workgroup.conf"), QString());
    window = Open(home);
    IPNumbers.InternalIP = QStringLiteral("10.1.2.3");
    IPNumbers.ExternalIP = QStringLiteral("203.0.113.7");
    IPNumbers.Facts = {QStringLiteral("Office Wi-Fi"), QStringLiteral("02:42:ac:11:00:07"), QString()};
    // Selects the first profile, Office, and starts the relay listening on Settings.Port.
    Relay.SelectIndex(0, Settings);
    window->UpdateTimerTimer();
    Settle(*window);
    EXPECT_EQ(Field(*window, "LocalIP"), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(Field(*window, "ExternalIP"), QStringLiteral("203.0.113.7"));
    // The network fact and gateway are joined as "Wi-Fi: name, Gateway: address".
    EXPECT_EQ(Field(*window, "Network"), QStringLiteral("Wi-Fi: Office Wi-Fi, Gateway: 02:42:ac:11:00:07"));
    // The selected server is shown as the profile name with its server in brackets.
    EXPECT_EQ(Field(*window, "SelectedServer"), QStringLiteral("Office [10.0.0.25]"));
    EXPECT_EQ(Field(*window, "Workgroup"), QStringLiteral("HOMENET"));
    EXPECT_EQ(Field(*window, "Listening"), QStringLiteral("Listening on port %1").arg(Settings.Port));
    EXPECT_FALSE(window->findChild<QLabel *>(QStringLiteral("ListenError"))->isVisibleTo(window.get()));
}

TEST_F(TPortwendStatusTest, RelayThatCannotListenSaysWhy) {
    QTcpServer taken;
    // Holding the port on every address makes SelectIndex throw, so the relay has a listen error
    // to show.
    ASSERT_TRUE(taken.listen(QHostAddress::Any));
    Settings.Port = taken.serverPort();
    EXPECT_THROW(Relay.SelectIndex(0, Settings), std::exception);
    PWSambaWorkgroup home(SambaData + QStringLiteral("workgroup.conf"), QString());
    auto window = Open(home);
    Settle(*window);
    EXPECT_EQ(Field(*window, "Listening"), QStringLiteral("Not listening on port %1").arg(Settings.Port));
    const auto *reason = window->findChild<QLabel *>(QStringLiteral("ListenError"));
    EXPECT_TRUE(reason->isVisibleTo(window.get()));
    // The label shows the relay's own error text.
    EXPECT_EQ(reason->text(), Relay.ListenError());
    EXPECT_FALSE(reason->text().isEmpty());
}

TEST_F(TPortwendStatusTest, GridFollowsTheLogAlsoPastItsCap) {
    PWSambaWorkgroup home(SambaData + QStringLiteral("workgroup.conf"), QString());
    auto window = Open(home);
    window->resize(600, 450);
    window->show();
    auto *grid = window->findChild<QTableView *>(QStringLiteral("Logg"));
    const auto rows = [&] { return window->LogModel().Lines(); };
    for (int line = 1; line <= 7; ++line) {
        SCOPED_TRACE(line);
        Log.AddLog(QStringLiteral("line %1").arg(line));
        window->UpdateTimerTimer();
        EXPECT_EQ(rows(), Log.LogLines()) << "the newest line is the last row, also once the log holds 3";
        EXPECT_EQ(grid->model()->rowCount(), Log.LogLines().size());
    }
    Log.SetOptions({2, false, {}}); // a lowered cap: the grid is matched up again
    Log.AddLog(QStringLiteral("line 8"));
    window->UpdateTimerTimer();
    EXPECT_EQ(rows(), Log.LogLines());

    // 52 lines are added without a refresh, and the cap is raised before 50 more. The single
    // refresh after that must still match the log exactly.
    for (int line = 9; line <= 60; ++line)
        Log.AddLog(QStringLiteral("line %1").arg(line));
    Log.SetOptions({50, false, {}});
    for (int line = 61; line <= 110; ++line)
        Log.AddLog(QStringLiteral("line %1").arg(line));
    window->UpdateTimerTimer();
    EXPECT_EQ(rows(), Log.LogLines());
    QScrollBar *bar = grid->verticalScrollBar();
    // A maximum above 0 means the rows overflow the 450-pixel window, so the scroll check below
    // means something.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "scrolled to the newest line";

    // The grid follows the newest line only while it is scrolled to the bottom.
    bar->setValue(0); // the user scrolls up to read
    Log.AddLog(QStringLiteral("line 111"));
    window->UpdateTimerTimer();
    EXPECT_EQ(rows().last(), Log.LogLines().last());
    EXPECT_EQ(bar->value(), 0) << "a reader who scrolled up is not pulled down";
}

TEST_F(TPortwendStatusTest, SlowWorkgroupNeitherBlocksNorPilesUp) {
    HeldWorkgroups slow;
    auto window = Open(slow);
    // Each tick returns although the query is blocked, and the workgroup field keeps showing
    // "Updating..." meanwhile.
    for (int tick = 0; tick < 5; ++tick) {
        Log.AddLog(QStringLiteral("tick %1").arg(tick));
        window->UpdateTimerTimer(); // returns while the query waits
    }
    EXPECT_EQ(window->LogModel().Lines(), Log.LogLines()) << "the rest of the refresh goes on";
    EXPECT_EQ(Field(*window, "Workgroup"), QStringLiteral("Updating..."));
    slow.Release.release();
    Settle(*window);
    EXPECT_EQ(slow.Queries, 1) << "no second query while the first one waits";
    EXPECT_EQ(Field(*window, "Workgroup"), QStringLiteral("SLOWNET"));
    // A tick after the first query has finished starts a second one, which counts as the second
    // query.
    window->UpdateTimerTimer();
    slow.Release.release();
    Settle(*window);
    EXPECT_EQ(slow.Queries, 2);
}

TEST_F(TPortwendStatusTest, ButtonsKeysAndResizing) {
    PWSambaWorkgroup home(SambaData + QStringLiteral("workgroup.conf"), QString());
    auto window = Open(home);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // One click emits ForceCheckRequested once.
    QSignalSpy forceCheck(window.get(), &TPortwendStatus::ForceCheckRequested);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("ForceCheck")), Qt::LeftButton);
    EXPECT_EQ(forceCheck.count(), 1);

    auto *grid = window->findChild<QTableView *>(QStringLiteral("Logg"));
    const int narrow = grid->width();
    window->resize(800, window->height());
    // Widening the window by some 200 pixels must widen the grid by at least 190.
    EXPECT_TRUE(ProcessUntil([&] { return grid->width() >= narrow + 190; })) << "the grid widens with the window";
    // The single column fills the viewport, allowing one pixel.
    EXPECT_GE(grid->columnWidth(0), grid->viewport()->width() - 1);

    // The window is shown again before each key, because each key hides it.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        window->show();
        grid->setFocus();
        QTest::keyClick(grid, key);
        EXPECT_FALSE(window->isVisible()) << key;
    }
}

TEST_F(TPortwendStatusTest, EveryControlHasAnAccessibleName) {
    PWSambaWorkgroup home(SambaData + QStringLiteral("workgroup.conf"), QString());
    auto window = Open(home);
    window->show();
    for (QWidget *control : window->findChildren<QWidget *>()) {
        // Skips widgets without focus, Qt's own "qt_" children, hidden widgets and anything that
        // is not a direct child of the window.
        if (control->focusPolicy() == Qt::NoFocus || control->objectName().startsWith(QLatin1String("qt_")) ||
            !control->isVisibleTo(window.get()) || !control->parentWidget() || control->parentWidget() != window.get())
            continue;
        SCOPED_TRACE(control->objectName().toStdString());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
    }
}

TEST_F(TPortwendStatusTest, FollowsALanguageSwitch) {
    // Loads from the build folder, so the test is skipped when the translations are not built.
    TBTranslateApp german({QStringLiteral(PORTWEND_BINARY_DIR "/Translations")});
    if (!german.LoadLanguage(QStringLiteral("German"), false))
        GTEST_SKIP() << "the German language file is not built (target translations)";
    RegisterDefaultTexts(german);
    PWSambaWorkgroup home(SambaData + QStringLiteral("workgroup.conf"), QString());
    auto window = Open(home);
    Settle(*window);
    // Only the retranslation runs under the German catalogue. The global is set back to English
    // before the checks, so later tests keep English.
    TranslateApp = &german;
    german.TranslateForm(window.get());
    QEvent languageChange(QEvent::LanguageChange);
    // The LanguageChange event makes the window translate its field texts again, as TranslateForm
    // does for its captions.
    QCoreApplication::sendEvent(window.get(), &languageChange);
    Settle(*window);
    TranslateApp = &Texts.Catalogue;
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Portwend-Status"));
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("LogLabel"))->text(), QStringLiteral("&Protokoll"));
    EXPECT_EQ(Field(*window, "LocalIP"), QStringLiteral("k. A."));
    EXPECT_EQ(Field(*window, "Listening"), QStringLiteral("Lauscht nicht auf Port %1").arg(Settings.Port));
    // The workgroup name comes from the config and is not translated.
    EXPECT_EQ(Field(*window, "Workgroup"), QStringLiteral("HOMENET"));
}

TEST_F(TPortwendStatusTest, OffersTheLogFileOnceOneIsWritten) {
    PWSambaWorkgroup home(SambaData + QStringLiteral("workgroup.conf"), QString());
    QTemporaryDir folder;
    Settings.WriteLogFile = true;
    Settings.LogFileName = folder.filePath(QStringLiteral("Portwend.log"));
    Log.SetOptions({3, true, Settings.LogFileName});
    QStringList opened;
    PWStatusSources sources;
    sources.IPNumbers = &IPNumbers;
    sources.PortForward = &Relay;
    sources.Log = &Log;
    sources.Settings = &Settings;
    sources.Workgroups = &home;
    // Records the path instead of opening anything.
    sources.ShellOpen = [&](const QString &path) {
        opened << path;
        return true;
    };
    TPortwendStatus window(sources);
    auto *open = window.findChild<QPushButton *>(QStringLiteral("OpenLogFile"));
    EXPECT_TRUE(open->isVisibleTo(&window));
    // The button is visible because a log file is set, and enabled only once the file exists.
    EXPECT_FALSE(open->isEnabled()) << "no file yet";
    Log.AddLog(QStringLiteral("first line"));
    Log.Flush(); // the log's writer puts the line into the file on its own thread
    window.UpdateTimerTimer();
    ASSERT_TRUE(open->isEnabled());
    open->click();
    EXPECT_EQ(opened, QStringList{Settings.LogFileName});

    Settings.WriteLogFile = false;
    window.UpdateTimerTimer();
    // Turning the setting off hides the button on the next refresh.
    EXPECT_FALSE(open->isVisibleTo(&window));
    // Waits for any workgroup query the refreshes started before the window goes out of scope.
    Settle(window);
}
