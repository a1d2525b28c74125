#include "PWRelayDestination.h"

#include "PWRelayTlsLink.h"

#include <exception>

PWRelayDestination PWRelayDestination::Make(const std::string &host, uint16_t port, PWUpstreamSecurity security) {
    PWRelayDestination destination{host, port, std::nullopt, security, nullptr};
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec)
        destination.Address = address;
    if (destination.Secure() && !host.empty()) {
        try {
            destination.Tls = PWRelayTlsLink::MakeClientContext();
        } catch (const std::exception &) {
            // Left without TLS settings: its connections are refused, never relayed in the clear.
        }
    }
    return destination;
}
