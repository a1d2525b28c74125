#include "PWRelayDestination.h"

#include "PWRelayLookupMemo.h"
#include "PWRelayTlsLink.h"
#include "PWTlsSessionCache.h"

#include <chrono>
#include <exception>

namespace {
// How long a name's addresses are used without a new lookup: a burst of deliveries, not a DNS change.
const std::chrono::seconds LookupHold{30};
// How long a route that could not be reached is tried after the others.
const std::chrono::seconds FailedRouteLast{60};

std::int64_t Now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}
} // namespace

std::vector<std::shared_ptr<const PWRelayDestination>>
PWRelayDestination::Routes(const std::shared_ptr<const PWRelayDestination> &first) {
    const std::int64_t recent =
        Now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(FailedRouteLast).count();
    std::vector<std::shared_ptr<const PWRelayDestination>> fresh;
    std::vector<std::shared_ptr<const PWRelayDestination>> failed;
    for (auto route = first; route; route = route->Next) {
        const std::int64_t failedAt = route->FailedAt ? route->FailedAt->load() : 0;
        (failedAt != 0 && failedAt > recent ? failed : fresh).push_back(route);
    }
    fresh.insert(fresh.end(), failed.begin(), failed.end());
    return fresh;
}

void PWRelayDestination::MarkFailed() const {
    if (FailedAt)
        FailedAt->store(Now());
}

PWRelayDestination PWRelayDestination::Make(const std::string &host, uint16_t port, PWUpstreamSecurity security) {
    PWRelayDestination destination{host,
                                   port,
                                   std::nullopt,
                                   nullptr,
                                   security,
                                   nullptr,
                                   nullptr,
                                   {},
                                   false,
                                   nullptr,
                                   std::make_shared<std::atomic<std::int64_t>>(0)};
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec)
        destination.Address = address;
    else if (!host.empty())
        destination.Lookups = std::make_shared<PWRelayLookupMemo>(LookupHold);
    if (destination.Secure() && !host.empty()) {
        try {
            destination.Tls = PWRelayTlsLink::MakeClientContext();
            destination.Sessions = PWTlsSessionCache::AttachTo(destination.Tls->native_handle());
        } catch (const std::exception &) {
            // Left without TLS settings: its connections are refused, never relayed in the clear.
        }
    }
    return destination;
}
