#pragma once
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>

// The one way the main thread waits for slow work while its event loop keeps running (timers, menu
// commands, user input and windows stay alive; code that may be re-entered meanwhile guards itself).
// Web requests, trace route and workgroup changes all wait through here.
//
// A nested wait ends early when the application is asked to quit (QCoreApplication::exit ends every
// running loop); callers therefore check whether their work really ended when the wait returns.

// Runs work on a new thread and returns when it has ended, processing events meanwhile.
void TBRunWhileWaiting(const std::function<void()> &work);

// Processes events until an already started thread has ended; returns at once when it has.
// Always returns with the thread ended (after a quit request it blocks for the rest of the work).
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
    loop.exec();
    QObject::disconnect(connection);
    return signalled;
}
