/*
 * Keeps the last non-empty lookup result with the time it was stored; Recent hands it out until
 * Hold has passed, and Forget clears it.
 */
#include "PWRelayLookupMemo.h"

PWRelayResolver::Endpoints PWRelayLookupMemo::Recent() const {
    std::lock_guard<std::mutex> lock(Lock);
    if (std::chrono::steady_clock::now() - Since >= Hold)
        return {};
    return Found;
}

void PWRelayLookupMemo::Remember(const PWRelayResolver::Endpoints &found) {
    if (found.empty())
        return;
    std::lock_guard<std::mutex> lock(Lock);
    Found = found;
    Since = std::chrono::steady_clock::now();
}

void PWRelayLookupMemo::Forget() {
    std::lock_guard<std::mutex> lock(Lock);
    Found.clear();
}
