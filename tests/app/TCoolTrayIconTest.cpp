/*
 * Checks TCoolTrayIcon: its list of images and the clamping of the shown index, timed cycling
 * through the images, and setters that hop to the icon's thread. It also covers balloon texts cut
 * to length and the choice between the hint and the status as tool tip. Most tests use NoTray, so
 * no QSystemTrayIcon child is ever made and only the icon's own state is tested. The tray tests
 * inject a check function into TBTrayPresence. They then find the QSystemTrayIcon as a child, made
 * once the check succeeds and given everything set before.
 */
#include "TCoolTrayIcon.h"

#include "QtWidgetsApp.h"
#include "TestEventLoop.h"

#include <QDeadlineTimer>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {
// Never finds a tray and never looks again, so no QSystemTrayIcon is made.
TBTrayPresence::Watch NoTray() {
    return {[] { return false; }, 60000, 1};
}

// Hues 60 degrees apart give up to six different colours; each pixmap becomes its own QIcon, so
// tests can tell the images apart by cacheKey.
std::vector<QIcon> DistinctIcons(int count) {
    std::vector<QIcon> icons;
    for (int i = 0; i < count; ++i) {
        QPixmap pixmap(16, 16);
        pixmap.fill(QColor::fromHsv(i * 60, 255, 255));
        icons.emplace_back(pixmap);
    }
    return icons;
}

// Returns nullptr while no QSystemTrayIcon has been made, which tests use to prove that no tray
// icon exists.
QSystemTrayIcon *SystemIconOf(TCoolTrayIcon &icon) {
    return icon.findChild<QSystemTrayIcon *>();
}
} // namespace

TEST(TCoolTrayIcon, StartsWithTheFiveDrawnImagesAtTheIdleImage) {
    EnsureQtWidgetsApp();
    TCoolTrayIcon icon(NoTray());
    EXPECT_EQ(icon.IconCount(), 5);
    EXPECT_EQ(icon.IconIndex(), 0);
    EXPECT_FALSE(icon.CycleIcons());
    EXPECT_EQ(icon.CycleInterval(), 200);
    EXPECT_FALSE(icon.CurrentIcon().isNull());
}

TEST(TCoolTrayIcon, IconIndexPastTheEndShowsTheLastImage) {
    EnsureQtWidgetsApp();
    struct Case {
        int Set;
        int Shown;
    };
    // The index is clamped into 0..count-1: with five images, 5 and 1000 show image 4, and -1
    // shows image 0.
    const std::vector<Case> cases{{2, 2}, {4, 4}, {5, 4}, {1000, 4}, {0, 0}, {-1, 0}, {3, 3}};
    TCoolTrayIcon icon(NoTray());
    const std::vector<QIcon> icons = DistinctIcons(5);
    icon.SetIconList(icons);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Set);
        icon.SetIconIndex(c.Set);
        EXPECT_EQ(icon.IconIndex(), c.Shown);
        EXPECT_EQ(icon.CurrentIcon().cacheKey(), icons[static_cast<size_t>(c.Shown)].cacheKey());
    }
    // The index was 3; with only two images it clamps to 1.
    icon.SetIconList(DistinctIcons(2));
    EXPECT_EQ(icon.IconIndex(), 1) << "a shorter list keeps the index inside it";
    // With an empty list, any index reads back as 0 and there is no image to show.
    icon.SetIconList({});
    icon.SetIconIndex(3);
    EXPECT_EQ(icon.IconIndex(), 0);
    EXPECT_TRUE(icon.CurrentIcon().isNull());
}

TEST(TCoolTrayIcon, CyclingRestartsAtZeroStepsThroughAllAndWraps) {
    EnsureQtWidgetsApp();
    TCoolTrayIcon icon(NoTray());
    // The index is set to 3 before cycling so the test can see cycling restart at 0 rather than go
    // on from 3.
    icon.SetIconIndex(3);
    std::vector<int> shown;
    QObject::connect(&icon, &TCoolTrayIcon::IconIndexChanged, [&](int index) { shown.push_back(index); });
    icon.SetCycleInterval(5);
    icon.SetCycleIcons(true);
    EXPECT_TRUE(icon.CycleIcons());
    EXPECT_EQ(icon.IconIndex(), 0) << "restarts at image 0 at once";
    // At a 5 ms interval, the emissions are 0 from switching on, then 1 to 4, then a wrap to 0 and
    // 1.
    ASSERT_TRUE(ProcessUntil([&] { return shown.size() >= 7; }));
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 7), (std::vector<int>{0, 1, 2, 3, 4, 0, 1}));

    icon.SetCycleIcons(false);
    EXPECT_FALSE(icon.CycleIcons());
    const size_t stoppedAt = shown.size();
    const int stoppedIndex = icon.IconIndex();
    // 50 ms is ten intervals, enough for more steps had the timer kept running.
    ProcessFor(50);
    EXPECT_EQ(shown.size(), stoppedAt) << "stepping stops where it is";
    EXPECT_EQ(icon.IconIndex(), stoppedIndex);
}

TEST(TCoolTrayIcon, SwitchingCyclingOnAgainDoesNotJumpBack) {
    EnsureQtWidgetsApp();
    TCoolTrayIcon icon(NoTray());
    // A 60-second interval keeps the timer from stepping, so only the setters change the index.
    icon.SetCycleInterval(60000);
    icon.SetCycleIcons(true);
    icon.SetIconIndex(3);
    // Cycling is already on, so this call must not restart at 0; only a switch from off to on
    // does.
    icon.SetCycleIcons(true);
    EXPECT_EQ(icon.IconIndex(), 3);
    icon.SetCycleIcons(false);
}

TEST(TCoolTrayIcon, SettersFromOtherThreadsRunOnTheUiThreadInOrder) {
    EnsureQtWidgetsApp();
    TCoolTrayIcon icon(NoTray());
    icon.SetCycleInterval(60000);
    std::vector<int> shown;
    std::vector<QThread *> threads;
    QObject::connect(&icon, &TCoolTrayIcon::IconIndexChanged, [&](int index) {
        shown.push_back(index);
        threads.push_back(QThread::currentThread());
    });
    // Each call is queued to the icon's thread. Joining first means all four are queued before any
    // runs, which is why nothing has been emitted yet below.
    std::thread relay([&] {
        icon.SetIconIndexFromAnyThread(3);
        icon.SetCycleIconsFromAnyThread(true); // restarts at 0
        icon.SetCycleIconsFromAnyThread(false);
        icon.SetIconIndexFromAnyThread(2);
    });
    relay.join();
    EXPECT_TRUE(shown.empty()) << "nothing happens on the calling thread";
    ASSERT_TRUE(ProcessUntil([&] { return shown.size() == 3; }));
    // Four calls give three emissions. Switching cycling off keeps the index where it is and emits
    // nothing; the rest come in call order.
    EXPECT_EQ(shown, (std::vector<int>{3, 0, 2}));
    for (QThread *thread : threads)
        EXPECT_EQ(thread, icon.thread());
    EXPECT_FALSE(icon.CycleIcons());
}

TEST(TCoolTrayIcon, ManyThreadsAtOnceLeaveAConsistentIcon) {
    EnsureQtWidgetsApp();
    TCoolTrayIcon icon(NoTray());
    std::vector<std::thread> relays;
    // Four threads each queue 500 index changes over values 0 to 6, while also reading CycleIcons
    // at the same time. Values 5 and 6 clamp to 4.
    for (int t = 0; t < 4; ++t)
        relays.emplace_back([&icon, t] {
            for (int i = 0; i < 500; ++i) {
                icon.SetIconIndexFromAnyThread((i + t) % 7);
                (void)icon.CycleIcons();
            }
        });
    for (std::thread &relay : relays)
        relay.join();
    // Queued from the main thread after all relays joined, so this is the last call in the queue.
    icon.SetIconIndexFromAnyThread(4);
    ASSERT_TRUE(ProcessUntil([&] { return icon.IconIndex() == 4; }));
    // Processing a while longer drains anything still queued, proving no earlier call lands after
    // the last one.
    ProcessFor(20);
    EXPECT_EQ(icon.IconIndex(), 4) << "the last call wins";
}

TEST(TCoolTrayIcon, BalloonTextsAreCutWithoutSplittingACharacter) {
    EnsureQtWidgetsApp();
    struct Case {
        QString Text;
        int Max;
        QString Expected;
    };
    // Cutting keeps at most Max UTF-16 units, but drops a surrogate pair that would be split. For
    // 62 'a' plus the pair (64 units, max 63), the pair would straddle the limit and goes. For 61
    // 'a', the pair and 'b', the pair fits in units 62 and 63 and stays.
    const QString pair = QString::fromUtf8("\xF0\x9F\x93\xA7"); // one character, two UTF-16 units
    const std::vector<Case> cases{
        {QString(), 63, QString()},
        {QString(63, 'a'), 63, QString(63, 'a')},
        {QString(64, 'a'), 63, QString(63, 'a')},
        {QString(62, 'a') + pair, 63, QString(62, 'a')},
        {QString(61, 'a') + pair + "b", 63, QString(61, 'a') + pair},
        {"abc", 0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text.toStdString() + " / " + std::to_string(c.Max));
        EXPECT_EQ(TCoolTrayIcon::CutText(c.Text, c.Max), c.Expected);
    }

    TCoolTrayIcon icon(NoTray());
    QString title, text;
    QObject::connect(&icon, &TCoolTrayIcon::BalloonHintRequested, [&](const QString &t, const QString &x) {
        title = t;
        text = x;
    });
    // The title is cut to 63 units and the text to 255. BalloonHintRequested is still emitted with
    // no tray.
    icon.ShowBalloonHint(QString(100, 'T'), QString(300, 'x'), bitInfo, 5);
    EXPECT_EQ(title, QString(63, 'T'));
    EXPECT_EQ(text, QString(255, 'x'));
    icon.HideBalloonHint(); // no tray: nothing to hide, nothing breaks
}

TEST(TCoolTrayIcon, ToolTipIsTheStatusWhileTheOwnHintIsOff) {
    EnsureQtWidgetsApp();
    TCoolTrayIcon icon(NoTray());
    icon.SetHint(QStringLiteral("Portwend"));
    icon.SetToolTip(QStringLiteral("Server: n/a\nInternal IP: n/a (Off-line)"));
    EXPECT_EQ(icon.Hint(), QStringLiteral("Portwend"));
    // While the hint is shown, which is the default, the tool tip is the hint and the status text
    // is kept aside.
    EXPECT_EQ(icon.ToolTip(), QStringLiteral("Portwend"));
    icon.SetShowHint(false);
    EXPECT_EQ(icon.ToolTip(), QStringLiteral("Server: n/a\nInternal IP: n/a (Off-line)"));
}

TEST(TCoolTrayIcon, ATrayThatComesLaterGetsTheIconWithEverythingSetMeanwhile) {
    EnsureQtWidgetsApp();
    int looks = 0;
    // The check succeeds on its third call: once from SetIconVisible and twice from the 5 ms
    // timer, well inside the 100 further looks allowed.
    TCoolTrayIcon icon({[&] { return ++looks >= 3; }, 5, 100});
    int waiting = 0, appeared = 0, notFound = 0;
    QObject::connect(&icon, &TCoolTrayIcon::TrayWaiting, [&] { ++waiting; });
    QObject::connect(&icon, &TCoolTrayIcon::TrayAppeared, [&] { ++appeared; });
    QObject::connect(&icon, &TCoolTrayIcon::TrayNotFound, [&] { ++notFound; });
    QMenu menu;
    icon.SetIconVisible(true);
    // The first look failed, so the icon reports it is waiting and has no tray yet.
    EXPECT_EQ(waiting, 1);
    EXPECT_FALSE(icon.TrayAvailable());
    // Everything set from here until the tray appears has to be kept and handed to the
    // QSystemTrayIcon when it is made.
    icon.SetShowHint(false);
    icon.SetToolTip(QStringLiteral("Updating..."));
    icon.SetPopupMenu(&menu);
    icon.SetIconIndex(2);

    ASSERT_TRUE(ProcessUntil([&] { return icon.TrayAvailable(); }));
    EXPECT_EQ(appeared, 1);
    EXPECT_EQ(notFound, 0);
    EXPECT_EQ(looks, 3);
    QSystemTrayIcon *tray = SystemIconOf(icon);
    ASSERT_NE(tray, nullptr);
    // The hint is off, so the tray gets the status text set while waiting.
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Updating..."));
    EXPECT_EQ(tray->contextMenu(), &menu);
    EXPECT_EQ(tray->icon().cacheKey(), icon.CurrentIcon().cacheKey());
    EXPECT_TRUE(tray->isVisible());

    // Once the tray exists, setters pass straight through to it.
    icon.SetToolTip(QStringLiteral("Server: Office [10.1.2.3]"));
    icon.SetIconIndex(4);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Server: Office [10.1.2.3]"));
    EXPECT_EQ(tray->icon().cacheKey(), icon.CurrentIcon().cacheKey());
    icon.SetIconVisible(false);
    EXPECT_FALSE(tray->isVisible());
}

TEST(TCoolTrayIcon, NoTrayWithinTheWaitingTimeIsReportedOnce) {
    EnsureQtWidgetsApp();
    int looks = 0;
    // The check always fails; with three further looks that makes four calls in all, then one
    // TrayNotFound.
    TCoolTrayIcon icon({[&] { return ++looks, false; }, 5, 3});
    int waiting = 0, appeared = 0, notFound = 0;
    QObject::connect(&icon, &TCoolTrayIcon::TrayWaiting, [&] { ++waiting; });
    QObject::connect(&icon, &TCoolTrayIcon::TrayAppeared, [&] { ++appeared; });
    QObject::connect(&icon, &TCoolTrayIcon::TrayNotFound, [&] { ++notFound; });
    icon.SetIconVisible(true);
    ASSERT_TRUE(ProcessUntil([&] { return notFound > 0; }));
    // Waiting on past NotFound proves the report is not repeated and no more looks follow.
    ProcessFor(30);
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(notFound, 1);
    EXPECT_EQ(appeared, 0);
    EXPECT_EQ(looks, 4) << "the first look and three more";
    EXPECT_FALSE(icon.TrayAvailable());
    EXPECT_EQ(SystemIconOf(icon), nullptr);
    // The program goes on: balloons and images still work without a tray.
    icon.ShowBalloonHint(QStringLiteral("t"), QStringLiteral("x"), bitInfo, 5);
    icon.SetIconIndex(1);
    EXPECT_EQ(icon.IconIndex(), 1);
}

TEST(TCoolTrayIcon, ATrayPresentAtStartIsUsedAtOnceWithoutWaiting) {
    EnsureQtWidgetsApp();
    // A tray found at the first look is made inside SetIconVisible. Neither TrayWaiting nor
    // TrayAppeared fires, since TrayAppeared is only for a tray that comes later.
    TCoolTrayIcon icon({[] { return true; }, 5, 3});
    int waiting = 0, appeared = 0;
    QObject::connect(&icon, &TCoolTrayIcon::TrayWaiting, [&] { ++waiting; });
    QObject::connect(&icon, &TCoolTrayIcon::TrayAppeared, [&] { ++appeared; });
    icon.SetIconVisible(true);
    EXPECT_TRUE(icon.TrayAvailable());
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(appeared, 0);
}

TEST(TCoolTrayIcon, HidingWhileWaitingStopsTheLooks) {
    EnsureQtWidgetsApp();
    int looks = 0;
    TCoolTrayIcon icon({[&] { return ++looks, false; }, 5, 1000});
    icon.SetIconVisible(true);
    // Hiding while waiting stops the presence check; 40 ms would otherwise allow about eight more
    // looks at the 5 ms gap.
    icon.SetIconVisible(false);
    ProcessFor(40);
    EXPECT_EQ(looks, 1);
}

TEST(TCoolTrayIcon, ActivationsBecomeClickAndDoubleClick) {
    EnsureQtWidgetsApp();
    TCoolTrayIcon icon({[] { return true; }, 5, 3});
    icon.SetIconVisible(true);
    QSystemTrayIcon *tray = SystemIconOf(icon);
    ASSERT_NE(tray, nullptr);
    int clicks = 0, doubles = 0;
    QObject::connect(&icon, &TCoolTrayIcon::Click, [&] { ++clicks; });
    QObject::connect(&icon, &TCoolTrayIcon::DblClick, [&] { ++doubles; });

    // The activation is emitted on the QSystemTrayIcon itself, standing in for the desktop.
    // DoubleClick maps to DblClick alone, and Context maps to neither.
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(doubles, 1);
    emit tray->activated(QSystemTrayIcon::Context);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(doubles, 1);
    // Without an XEmbed icon window the tray is a StatusNotifierItem host, which knows no double-click:
    // its activation stands in for it.
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubles, 2);
}
