#include "TBWaitLoop.h"

#include <QCoreApplication>

#include <memory>

void TBRunWhileWaiting(const std::function<void()> &work) {
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    TBWaitForThread(*thread);
}

void TBWaitForThread(QThread &thread) {
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        // Connected before the test below: an end after the test still reaches the loop, queued.
        QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        if (thread.isRunning())
            loop.exec();
    }
    thread.wait();
}
