#pragma once
#include "PWWorkgroupBackend.h"
#include "TBWaitedThread.h"

#include <QString>

// One workgroup query or join on a thread of its own, so that a slow answer never freezes the event
// loop. The creator runs it with WaitForResult and then destroys it. The fields belong to the worker
// while WaitForResult runs and to the creator before and after.
class WorkgroupThread final : public TBWaitedThread {
public:
    // queryMode: read the current workgroup into WorkgroupName; otherwise join WorkgroupName.
    WorkgroupThread(bool queryMode, QString workgroupName, PWWorkgroupBackend &backend);

    // Runs the query or join and returns Succeeded once it has ended, processing events meanwhile.
    bool WaitForResult();

    const bool QueryMode;
    bool Succeeded = false;
    QString WorkgroupName;

private:
    void Execute() override;

    PWWorkgroupBackend &Backend;
};
