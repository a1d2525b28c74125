#pragma once
#include "PWRelayResolver.h"

#include <chrono>
#include <mutex>

// A destination host's addresses as last looked up, used again for a short while: a burst of
// deliveries (a mail client sending its outbox) then waits for one lookup, not one each. A new
// destination (another profile, a network change) starts with none, and addresses that all failed
// are dropped, so the next delivery looks the name up again. Safe to use from any thread.
class PWRelayLookupMemo {
public:
    explicit PWRelayLookupMemo(std::chrono::steady_clock::duration hold) : Hold(hold) {}

    // The addresses remembered less than the hold time ago; empty when there are none.
    PWRelayResolver::Endpoints Recent() const;
    // A lookup's result; an empty one is not remembered.
    void Remember(const PWRelayResolver::Endpoints &found);
    void Forget();

private:
    const std::chrono::steady_clock::duration Hold;
    mutable std::mutex Lock;
    PWRelayResolver::Endpoints Found;
    std::chrono::steady_clock::time_point Since;
};
