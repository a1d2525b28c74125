/*
 * Checks TBTrayPresence, which runs the check function from its Watch and reports Found, Waiting
 * or NotFound. In the tests the Watch is built as {check, milliseconds between looks, number of
 * further looks}. Look runs the check once, at once. On a miss it signals Waiting and looks again
 * on a timer until the looks run out or Stop is called. The tests count the check's calls to prove
 * when looks happen.
 */
#include "TBTrayPresence.h"

#include "QtWidgetsApp.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace {
// Timers fire only while events are processed, so tests spin the loop for a time. Each pass waits
// at most 5 ms, so the deadline is checked often.
void ProcessFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Counts {
    int Found = 0, Waiting = 0, NotFound = 0;
};

void Count(TBTrayPresence &presence, Counts &counts) {
    QObject::connect(&presence, &TBTrayPresence::Found, [&] { ++counts.Found; });
    QObject::connect(&presence, &TBTrayPresence::Waiting, [&] { ++counts.Waiting; });
    QObject::connect(&presence, &TBTrayPresence::NotFound, [&] { ++counts.NotFound; });
}
} // namespace

TEST(TBTrayPresence, LookingAgainWhileWaitingAddsNothing) {
    EnsureQtWidgetsApp();
    int looks = 0;
    // A 60-second gap means no timed look can happen during the test; only Look calls the check.
    TBTrayPresence presence({[&] { return ++looks, false; }, 60000, 5});
    Counts counts;
    Count(presence, counts);
    presence.Look();
    // This second Look comes while a wait is running. It neither calls the check again nor signals
    // Waiting a second time.
    presence.Look();
    EXPECT_TRUE(presence.IsWaiting());
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(counts.Waiting, 1);
    presence.Stop();
    EXPECT_FALSE(presence.IsWaiting());
}

TEST(TBTrayPresence, StoppedWaitingLooksNoMore) {
    EnsureQtWidgetsApp();
    int looks = 0;
    TBTrayPresence presence({[&] { return ++looks, false; }, 5, 100});
    Counts counts;
    Count(presence, counts);
    presence.Look();
    presence.Stop();
    // With a 5 ms gap, 40 ms would allow about eight timed looks; none come after Stop.
    ProcessFor(40);
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(counts.NotFound, 0);
    // A new look starts a new wait with the full number of looks.
    presence.Look();
    EXPECT_EQ(counts.Waiting, 2);
    presence.Stop();
}

TEST(TBTrayPresence, FoundAtOnceNeedsNoWait) {
    EnsureQtWidgetsApp();
    TBTrayPresence presence({[] { return true; }, 5, 3});
    Counts counts;
    Count(presence, counts);
    presence.Look();
    EXPECT_EQ(counts.Found, 1);
    EXPECT_EQ(counts.Waiting, 0);
    EXPECT_FALSE(presence.IsWaiting());
}

TEST(TBTrayPresence, TheRealCheckSaysNoWithoutDisplayOrSessionBus) {
    // The offscreen platform has no XEmbed tray, and a session bus that cannot be reached has no
    // StatusNotifierItem host.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/portwend-test-bus");
    EnsureQtWidgetsApp();
    EXPECT_FALSE(TBTrayPresence::StatusNotifierHostExists());
    EXPECT_FALSE(TBTrayPresence::SystemTrayExists());
}
