/*
 * Drives TracerouteThread with a scripted ICMP prober to check which hops it records, when it
 * stops, and what each probe asks for. The thread gets a pointer to the caller's QStringList, a
 * maximum TTL, a destination and a prober factory. WaitForResult returns the success flag, and the
 * list and the FakeIcmpScript's record of pings are then compared with a table. The last test goes
 * through PWIPNumbers::TraceRoute to show that the creating thread keeps handling events while it
 * waits.
 */
#include "TracerouteThread.h"

#include "FakeIcmpProber.h"
#include "PWIPNumbers.h"
#include "QtApp.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

// In Answers, each key is a TTL and its value is the address that answers a probe with that TTL; a
// TTL that is not in the map stays silent. Probes is the number of pings the thread must send, and
// Hops is the list it must leave.
struct Row {
    const char *Name;
    QMap<int, QString> Answers;
    qint32 MaxTTL;
    QStringList Hops;
    bool Succeeded;
    int Probes;
};

} // namespace

TEST(TracerouteThread, StopsAsTheRulesSay) {
    EnsureQtApp();
    const std::vector<Row> rows = {
        {"destination two hops away", {{1, "10.77.1.1"}, {2, "10.77.3.2"}}, 4, {"10.77.1.1", "10.77.3.2"}, true, 2},
        {"full route",
         {{1, "10.77.1.1"}, {2, "10.77.2.2"}, {3, "10.77.3.2"}},
         4,
         {"10.77.1.1", "10.77.2.2", "10.77.3.2"},
         true,
         3},
        {"maxTTL 2", {{1, "10.77.1.1"}, {2, "10.77.2.2"}, {3, "10.77.3.2"}}, 2, {"10.77.1.1", "10.77.2.2"}, true, 2},
        {"maxTTL 0", {{1, "10.77.1.1"}}, 0, {}, false, 0},
        {"maxTTL negative", {{1, "10.77.1.1"}}, -3, {}, false, 0},
        {"first router silent", {{2, "10.77.2.2"}}, 4, {}, false, 1},
        {"hop 3 silent",
         {{1, "10.77.1.1"}, {2, "10.77.2.2"}, {4, "10.77.3.2"}},
         4,
         {"10.77.1.1", "10.77.2.2"},
         true,
         3},
        {"answer from 0.0.0.0", {{1, "10.77.1.1"}, {2, "0.0.0.0"}, {3, "10.77.3.2"}}, 4, {"10.77.1.1"}, true, 2},
        {"destination never reached",
         {{1, "1.1.1.1"}, {2, "2.2.2.2"}, {3, "3.3.3.3"}},
         3,
         {"1.1.1.1", "2.2.2.2", "3.3.3.3"},
         true,
         3},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        auto script = std::make_shared<FakeIcmpScript>();
        script->Answers = row.Answers;
        // The list starts with a stale entry, so each row also checks that the thread replaces the
        // old contents, failures included.
        QStringList hops{QStringLiteral("stale")};
        TracerouteThread thread(&hops, row.MaxTTL, QStringLiteral("h2.example"), FakeIcmpProber::Factory(script));
        EXPECT_EQ(thread.WaitForResult(), row.Succeeded);
        EXPECT_EQ(hops, row.Hops);
        // Probes go out in order with TTL 1, 2 and so on. Each one has size 56, an 8000 ms timeout
        // and the destination name exactly as given.
        ASSERT_EQ(script->Pings.size(), std::size_t(row.Probes));
        for (std::size_t i = 0; i < script->Pings.size(); ++i) {
            EXPECT_EQ(script->Pings[i].Ttl, int(i + 1));
            EXPECT_EQ(script->Pings[i].Size, 56);
            EXPECT_EQ(script->Pings[i].TimeoutMs, 8000);
            EXPECT_EQ(script->Pings[i].Destination, "h2.example");
        }
    }
}

// Both a name the fake cannot resolve and a refused prober end in false with an emptied list.
// Comparing with !Refuse expects FailureReason to be empty for the unresolved name and set for the
// refusal.
TEST(TracerouteThread, UnresolvableDestinationAndNoSocketGiveEmptyFalse) {
    EnsureQtApp();
    auto unresolvable = std::make_shared<FakeIcmpScript>();
    unresolvable->Resolvable = false;
    unresolvable->Answers = {{1, "10.77.1.1"}};
    auto refused = std::make_shared<FakeIcmpScript>();
    refused->Refuse = true;
    for (const auto &script : {unresolvable, refused}) {
        QStringList hops{QStringLiteral("stale")};
        TracerouteThread thread(&hops, 4, QStringLiteral("nowhere.invalid"), FakeIcmpProber::Factory(script));
        EXPECT_FALSE(thread.WaitForResult());
        EXPECT_TRUE(hops.isEmpty());
        EXPECT_EQ(thread.FailureReason.isEmpty(), !script->Refuse);
    }
}

// With a null list pointer, the thread returns false without ever calling the factory, so Probers
// stays 0.
TEST(TracerouteThread, WithoutAListNothingRuns) {
    EnsureQtApp();
    auto script = std::make_shared<FakeIcmpScript>();
    TracerouteThread thread(nullptr, 4, QStringLiteral("h2"), FakeIcmpProber::Factory(script));
    EXPECT_FALSE(thread.WaitForResult());
    EXPECT_EQ(script->Probers, 0);
}

TEST(TracerouteThread, EventsRunWhileTheCreatorWaits) {
    EnsureQtApp();
    auto script = std::make_shared<FakeIcmpScript>();
    script->Answers = {{1, "10.77.1.1"}};
    // The prober blocks until the main thread's timer has run: only a wait that processes events ends.
    std::atomic<bool> timerRan{false};
    PWIcmpProberFactory waiting = [&](QString *reason) {
        while (!timerRan.load())
            QThread::msleep(5);
        return FakeIcmpProber::Factory(script)(reason);
    };
    // The timer is queued on this thread, which is the same thread that then waits inside
    // TraceRoute.
    QTimer::singleShot(20, [&] { timerRan = true; });
    // Only the third slot, the prober factory, is filled; the other four are null.
    PWIPNumbers numbers(QString(), {nullptr, nullptr, waiting, nullptr, nullptr});
    QStringList hops;
    EXPECT_TRUE(numbers.TraceRoute(hops, QStringLiteral("10.77.1.1"), 4));
    EXPECT_EQ(hops, QStringList{QStringLiteral("10.77.1.1")});
}
