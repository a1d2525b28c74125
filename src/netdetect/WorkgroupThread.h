#pragma once
#include "PWWorkgroupBackend.h"

#include <QString>
#include <QThread>

// One workgroup query or join on a thread of its own, so that a slow answer never freezes the event
// loop. Starts running when constructed; the creator calls WaitForResult and then destroys it.
// The fields belong to the worker until it has ended and to the creator afterwards.
class WorkgroupThread final : public QThread {
public:
    // queryMode: read the current workgroup into WorkgroupName; otherwise join WorkgroupName.
    WorkgroupThread(bool queryMode, QString workgroupName, PWWorkgroupBackend &backend);
    ~WorkgroupThread() override;

    // Returns Succeeded once the worker has ended, processing the application's events meanwhile.
    bool WaitForResult();

    const bool QueryMode;
    bool Succeeded = false;
    QString WorkgroupName;

protected:
    void run() override { Execute(); }

private:
    void Execute();

    PWWorkgroupBackend &Backend;
};
