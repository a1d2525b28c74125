#pragma once
// Running the event loop in tests without fixed sleeps.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

inline constexpr int GenerousMs = 5000;

// Runs the event loop until done() holds or the generous deadline passes; returns done().
inline bool ProcessUntil(const std::function<bool()> &done) {
    QDeadlineTimer deadline(GenerousMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

inline void ProcessFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
