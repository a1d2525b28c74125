/*
 * Runs one backend query or join in Execute on the worker; WaitForResult drives it through
 * RunAndWait and returns Succeeded.
 */
#include "WorkgroupThread.h"

WorkgroupThread::WorkgroupThread(bool queryMode, QString workgroupName, PWWorkgroupBackend &backend)
    : QueryMode(queryMode), WorkgroupName(std::move(workgroupName)), Backend(backend) {}

bool WorkgroupThread::WaitForResult() {
    RunAndWait();
    return Succeeded;
}

void WorkgroupThread::Execute() {
    if (QueryMode) {
        // The backend works on a copy, so a failed query leaves WorkgroupName unchanged.
        QString found = WorkgroupName;
        Succeeded = Backend.QueryWorkgroup(found);
        if (Succeeded)
            WorkgroupName = found;
    } else {
        Succeeded = Backend.JoinWorkgroup(WorkgroupName);
    }
}
