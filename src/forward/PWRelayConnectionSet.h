#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class PWRelayConnection;

// The relay's open connections, owned here from acceptance to their end, so that a stop can close
// them and wait for them. Changed on the relay thread; waited for from the thread that stops.
class PWRelayConnectionSet {
public:
    void Add(const std::shared_ptr<PWRelayConnection> &connection);
    void Remove(PWRelayConnection *connection);
    std::vector<std::shared_ptr<PWRelayConnection>> Snapshot() const;
    // True when the set became empty within timeout.
    bool WaitUntilEmpty(std::chrono::milliseconds timeout);
    void Clear();
    std::size_t Size() const;

private:
    mutable std::mutex Lock;
    std::condition_variable Emptied;
    std::unordered_map<PWRelayConnection *, std::shared_ptr<PWRelayConnection>> Open;
};
