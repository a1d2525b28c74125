#include "PWRelayDestination.h"

#include "PWRelayLookupMemo.h"
#include "PWRelayTlsLink.h"
#include "PWTlsSessionCache.h"

#include <chrono>
#include <exception>

namespace {
// How long a name's addresses are used without a new lookup: a burst of deliveries, not a DNS change.
const std::chrono::seconds LookupHold{30};
} // namespace

PWRelayDestination PWRelayDestination::Make(const std::string &host, uint16_t port, PWUpstreamSecurity security) {
    PWRelayDestination destination{host, port, std::nullopt, nullptr, security, nullptr, nullptr};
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
