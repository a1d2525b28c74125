#pragma once
#include <QThread>

// A thread for one piece of slow work that its creator waits for while the event loop keeps running
// (a trace route, a workgroup query or join). The subclass's result fields belong to the worker from
// RunAndWait until it returns, and to the creator before and after; a thread never outlives that call.
class TBWaitedThread : public QThread {
protected:
    TBWaitedThread() = default;
    ~TBWaitedThread() override;

    // Runs Execute on the worker and processes events until it has ended (see TBWaitForThread).
    void RunAndWait();
    // The work itself, on the worker. A failure it lets escape ends it with the result fields as they
    // are, which subclasses initialise to "no result".
    virtual void Execute() = 0;

private:
    void run() final;
};
