// The delivery counter and the tray animation, as the relay's handlers change them.
#include "PWRelayHandlers.h"
#include "RelayTestKit.h"

#include <gtest/gtest.h>

#include <thread>

using RelayTestKit::Recorder;
using Lines = std::vector<std::string>;

namespace {
// Each value stands for one handler call that the table below replays; Disconnect and Refused
// reach the same method and differ only in the number passed.
enum class Event { Accept, Disconnect, Refused, RelayError, WorkerError };

// Maps one Event onto its handler call; the two fixed texts come back in the expected log as "Mail
// delivery error: " followed by the text.
void Apply(PWRelayHandlers &handlers, Event event) {
    switch (event) {
    case Event::Accept:
        return handlers.AcceptDelivery();
    case Event::Disconnect:
        return handlers.HandleDisconnect(0);
    case Event::Refused:
        // The "refused" row expects HandleDisconnect(1) to leave the counter, the icon events and
        // the log all untouched, while 0 ends a counted delivery.
        return handlers.HandleDisconnect(1);
    case Event::RelayError:
        return handlers.HandleRelayError("Broken pipe");
    case Event::WorkerError:
        return handlers.HandleWorkerError("out of memory");
    }
}
} // namespace

// Worked example, "an error counts down twice": Accept gives 1 with "cycle on"; RelayError takes
// it to 0 with "cycle off" and "icon 0"; Disconnect would reach -1, is held at 0, and still emits
// "cycle off" and "icon 0".
TEST(RelayHandlers, CounterAnimationAndLinesFollowEachSequence) {
    struct Row {
        const char *Name;
        std::vector<Event> Events;
        int Count;
        Lines Icons;
        Lines Log;
    };
    const std::vector<Row> rows = {
        {"one delivery",
         {Event::Accept, Event::Disconnect},
         0,
         {"cycle on", "cycle off", "icon 0"},
         {"Starting mail delivery", "Ending mail delivery"}},
        {"refused connections are not counted", {Event::Refused, Event::Refused}, 0, {}, {}},
        {"two at once, first ends",
         {Event::Accept, Event::Accept, Event::Disconnect},
         1,
         {"cycle on", "cycle on"},
         {"Starting mail delivery", "Starting mail delivery", "Ending mail delivery"}},
        {"an error counts down twice, never below zero",
         {Event::Accept, Event::RelayError, Event::Disconnect},
         0,
         {"cycle on", "cycle off", "icon 0", "cycle off", "icon 0"},
         {"Starting mail delivery", "Mail delivery error: Broken pipe", "Ending mail delivery"}},
        {"an error beside a running delivery stops the animation",
         {Event::Accept, Event::Accept, Event::RelayError, Event::Disconnect},
         0,
         {"cycle on", "cycle on", "cycle off", "icon 0"},
         {"Starting mail delivery", "Starting mail delivery", "Mail delivery error: Broken pipe",
          "Ending mail delivery"}},
        {"a worker's failure only logs",
         {Event::Accept, Event::WorkerError},
         1,
         {"cycle on"},
         {"Starting mail delivery", "Mail delivery error: out of memory"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        // A fresh Recorder and fresh handlers per row, so no count or recorded line carries over
        // from the row before.
        Recorder recorder;
        PWRelayHandlers handlers(recorder.Services());
        for (Event event : row.Events)
            Apply(handlers, event);
        EXPECT_EQ(handlers.ActiveConnections(), row.Count);
        EXPECT_EQ(recorder.IconEvents(), row.Icons);
        EXPECT_EQ(recorder.Lines(), row.Log);
    }
}

TEST(RelayHandlers, UnallowedPeerLineAndMissingServices) {
    Recorder recorder;
    PWRelayHandlers handlers(recorder.Services());
    handlers.LogUnallowed("192.168.1.20");
    EXPECT_EQ(recorder.Lines(), Lines{"Un-allowed connection from 192.168.1.20"});

    // Built on default-constructed services: the calls must not fail, Translate gives an empty
    // string and the count still returns to 0.
    PWRelayHandlers bare{PWRelayServices{}};
    bare.AcceptDelivery();
    bare.HandleDisconnect(0);
    EXPECT_EQ(bare.Translate("StartMailDeliv"), "");
    EXPECT_EQ(bare.ActiveConnections(), 0);
}

// Many threads counting at once: each step with its icon change is indivisible, so the last event
// after everything ended is always the idle icon.
TEST(RelayHandlers, ConcurrentDeliveriesEndAtZeroWithTheIdleIcon) {
    Recorder recorder;
    PWRelayHandlers handlers(recorder.Services());
    std::vector<std::thread> threads;
    // Eight threads each run 500 accept and disconnect pairs, so 8 × 500 = 4000 end lines are
    // expected below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                handlers.AcceptDelivery();
                handlers.HandleDisconnect(0);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(handlers.ActiveConnections(), 0);
    ASSERT_FALSE(recorder.IconEvents().empty());
    // Only the last icon event is checked, since the order of the ones before it differs from run
    // to run.
    EXPECT_EQ(recorder.IconEvents().back(), "icon 0");
    EXPECT_EQ(recorder.CountLines("Ending mail delivery"), 4000u);
}
