#include "TBWaitedThread.h"

#include "TBWaitLoop.h"

TBWaitedThread::~TBWaitedThread() {
    wait();
}

void TBWaitedThread::RunAndWait() {
    start();
    TBWaitForThread(*this);
}

void TBWaitedThread::run() {
    try {
        Execute();
    } catch (...) {
        // Nothing may escape a thread; the creator finds no result.
    }
}
