#include "TBWaitLoop.h"

#include "QtApp.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

// Each wait must keep the event loop running: the work below only ends once a timer on the waiting
// thread has fired.
TEST(TBWaitLoop, EveryWaitProcessesEventsUntilTheWorkEnds) {
    EnsureQtApp();
    std::atomic<bool> timerRan{false};
    const auto work = [&] {
        while (!timerRan.load())
            QThread::msleep(2);
    };

    QTimer::singleShot(10, [&] { timerRan = true; });
    TBRunWhileWaiting(work);
    EXPECT_TRUE(timerRan);

    timerRan = false;
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    QTimer::singleShot(10, [&] { timerRan = true; });
    TBWaitForThread(*thread);
    EXPECT_TRUE(thread->isFinished());

    QTimer sender;
    sender.setSingleShot(true);
    sender.start(10);
    EXPECT_TRUE(TBWaitForSignal(&sender, &QTimer::timeout, 5000));
    EXPECT_FALSE(TBWaitForSignal(&sender, &QTimer::timeout, 20));
}

TEST(TBWaitLoop, AThreadThatAlreadyEndedIsNotWaitedFor) {
    EnsureQtApp();
    std::unique_ptr<QThread> thread(QThread::create([] {}));
    thread->start();
    thread->wait();
    TBWaitForThread(*thread); // returns at once instead of waiting for a finished signal long gone
    SUCCEED();
}
