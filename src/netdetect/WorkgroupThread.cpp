#include "WorkgroupThread.h"

#include "TBWaitLoop.h"

WorkgroupThread::WorkgroupThread(bool queryMode, QString workgroupName, PWWorkgroupBackend &backend)
    : QueryMode(queryMode), WorkgroupName(std::move(workgroupName)), Backend(backend) {
    start();
}

WorkgroupThread::~WorkgroupThread() {
    wait();
}

bool WorkgroupThread::WaitForResult() {
    TBWaitForThread(*this);
    return Succeeded;
}

void WorkgroupThread::Execute() {
    try {
        if (QueryMode) {
            QString found = WorkgroupName;
            Succeeded = Backend.QueryWorkgroup(found);
            if (Succeeded)
                WorkgroupName = found;
        } else {
            Succeeded = Backend.JoinWorkgroup(WorkgroupName);
        }
    } catch (...) {
        Succeeded = false;
    }
}
