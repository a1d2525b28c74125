/*
 * Holds each open connection's shared owner, keyed by its raw pointer, under one mutex. Add stores
 * a connection at acceptance and Remove drops it at its end; Snapshot hands out copies so a stop
 * can act on them without the lock, and WaitUntilEmpty blocks the stopping thread until Remove has
 * emptied the set.
 */
#include "PWRelayConnectionSet.h"

void PWRelayConnectionSet::Add(const std::shared_ptr<PWRelayConnection> &connection) {
    std::lock_guard<std::mutex> lock(Lock);
    Open.emplace(connection.get(), connection);
}

// The last owner may be this set; the connection is released outside the lock.
void PWRelayConnectionSet::Remove(PWRelayConnection *connection) {
    std::shared_ptr<PWRelayConnection> released;
    {
        std::lock_guard<std::mutex> lock(Lock);
        const auto found = Open.find(connection);
        if (found == Open.end())
            return;
        released = std::move(found->second);
        Open.erase(found);
        // Waiters wake only when the last entry goes; WaitUntilEmpty rechecks its predicate, so a
        // spurious wake does no harm.
        if (Open.empty())
            Emptied.notify_all();
    }
}

std::vector<std::shared_ptr<PWRelayConnection>> PWRelayConnectionSet::Snapshot() const {
    std::lock_guard<std::mutex> lock(Lock);
    std::vector<std::shared_ptr<PWRelayConnection>> connections;
    // Copies let callers work on the connections after Lock is released, each kept alive while the
    // vector holds it.
    connections.reserve(Open.size());
    for (const auto &entry : Open)
        connections.push_back(entry.second);
    return connections;
}

bool PWRelayConnectionSet::WaitUntilEmpty(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(Lock);
    // Returns false if entries remain when timeout runs out.
    return Emptied.wait_for(lock, timeout, [this] { return Open.empty(); });
}

void PWRelayConnectionSet::Clear() {
    // Declared before the lock guard, so it is destroyed after the lock is released, and the
    // connections' destructors run unlocked.
    std::unordered_map<PWRelayConnection *, std::shared_ptr<PWRelayConnection>> released;
    std::lock_guard<std::mutex> lock(Lock);
    released.swap(Open);
}

std::size_t PWRelayConnectionSet::Size() const {
    std::lock_guard<std::mutex> lock(Lock);
    return Open.size();
}
