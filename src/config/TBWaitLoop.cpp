#include "TBWaitLoop.h"

#include <memory>

void TBRunWhileWaiting(const std::function<void()> &work) {
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    TBWaitForThread(*thread);
}

void TBWaitForThread(QThread &thread) {
    QEventLoop loop;
    // Connected before the test below, so an end that comes between the test and exec() still arrives
    // as a queued quit inside exec(), and an end before the test is seen by it.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (!thread.isFinished())
        loop.exec();
    thread.wait();
}
