#pragma once
#include "EnglishTextsAndLog.h"
#include "MessageCatalogue.h"
#include "PWLog.h"
#include "PWPortForward.h"
#include "PWRelayListener.h"
#include "PWWorkgroupBackend.h"
#include "TBTranslateApp.h"

#include <QStringList>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The profiles' names in list order.
inline QStringList Names(const PWPortForward &list) {
    QStringList names;
    for (int index = 0; index < list.Count(); ++index)
        names << list.Item(index)->Name;
    return names;
}

// A relay listener that records what the profile list asks of it. Every member is safe to use from
// several threads; the destination pair is kept under one lock, as the real listener keeps it.
class TestRelayListener : public PWRelayListener {
public:
    using Pair = std::pair<std::string, uint16_t>;
    PWUpstreamSecurity Security = PWUpstreamSecurity::Relay;
    std::atomic<bool> OthersAllowed{false};

    using PWRelayListener::SetDestination;
    void SetDestination(const std::string &host, uint16_t port, PWUpstreamSecurity security) override {
        std::lock_guard guard(Lock);
        Destination = {host, port};
        Security = security;
        Calls.push_back("SetDestination " + host + ":" + std::to_string(port));
    }
    // Recorded as the first route's SetDestination; the whole list is kept for RouteNames.
    void SetRoutes(const std::vector<PWRelayRoute> &routes) override {
        PWRelayListener::SetRoutes(routes);
        std::lock_guard guard(Lock);
        Routes.clear();
        for (const PWRelayRoute &route : routes)
            Routes.push_back(route.Profile + " " + route.Host + ":" + std::to_string(route.Port) +
                             (route.OAuth ? " OAuth" : ""));
    }
    std::vector<std::string> RouteNames() const {
        std::lock_guard guard(Lock);
        return Routes;
    }
    void SetListenPort(uint16_t port) override {
        std::lock_guard guard(Lock);
        ListenPort = port;
        Calls.push_back("SetListenPort " + std::to_string(port));
    }
    // Kept out of Calls: every start passes the setting on.
    void SetAllowOtherUsers(bool allow) override { OthersAllowed = allow; }
    bool Start(std::string &error) override {
        std::lock_guard guard(Lock);
        Calls.push_back("Start");
        if (!StartFailure.empty()) {
            error = StartFailure;
            return false;
        }
        Running = true;
        return true;
    }
    void Stop() override {
        std::lock_guard guard(Lock);
        Calls.push_back("Stop");
        Running = false;
    }
    bool IsRunning() const override {
        std::lock_guard guard(Lock);
        return Running;
    }
    // Nothing is relayed here.
    uint16_t BoundPort() const override {
        std::lock_guard guard(Lock);
        return Running ? ListenPort : 0;
    }
    int ActiveConnections() const override { return 0; }

    Pair CurrentDestination() const {
        std::lock_guard guard(Lock);
        return Destination;
    }
    uint16_t CurrentListenPort() const {
        std::lock_guard guard(Lock);
        return ListenPort;
    }
    std::vector<std::string> TakeCalls() {
        std::lock_guard guard(Lock);
        return std::exchange(Calls, {});
    }
    void FailStarts(std::string reason) {
        std::lock_guard guard(Lock);
        StartFailure = std::move(reason);
    }

private:
    mutable std::mutex Lock;
    Pair Destination{"", 0};
    uint16_t ListenPort = 0;
    bool Running = false;
    std::string StartFailure;
    std::vector<std::string> Calls;
    std::vector<std::string> Routes;
};

// A computer's workgroup as the tests want it: its joins are recorded and take effect unless refused.
class RecordingWorkgroups : public PWWorkgroupBackend {
public:
    bool QueryWorkgroup(QString &name) override {
        std::lock_guard guard(Lock);
        if (!InWorkgroup)
            return false;
        name = Current;
        return true;
    }
    bool JoinWorkgroup(const QString &name) override {
        std::lock_guard guard(Lock);
        Joins << name;
        if (RefuseJoins)
            return false;
        Current = name;
        return true;
    }
    QStringList TakeJoins() {
        std::lock_guard guard(Lock);
        return std::exchange(Joins, {});
    }

    QString Current = QStringLiteral("WORKGROUP");
    bool InWorkgroup = true;
    bool RefuseJoins = false;

private:
    std::mutex Lock;
    QStringList Joins;
};
