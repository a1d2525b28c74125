#pragma once
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>

// The one way the main thread waits for slow work while its event loop keeps running (timers, menu
// commands and windows stay alive; code that may be re-entered meanwhile guards itself).
// Web requests, trace route and workgroup changes all wait through here.

// Runs work on a new thread and returns when it has ended, processing events meanwhile.
void TBRunWhileWaiting(const std::function<void()> &work);

// Returns when thread has ended (at once when it was never started), processing events meanwhile.
// Without an application object there are no events to process and it simply waits.
void TBWaitForThread(QThread &thread);

// Processes events until sender emits signal or timeoutMs passes (a negative timeout never expires).
// True when the signal came.
template <class Sender, class Signal> bool TBWaitForSignal(const Sender *sender, Signal signal, int timeoutMs) {
    QEventLoop loop;
    bool signalled = false;
    const auto connection = QObject::connect(sender, signal, &loop, [&] {
        signalled = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (timeoutMs >= 0)
        timer.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QObject::disconnect(connection);
    return signalled;
}
