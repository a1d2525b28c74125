#pragma once
#include "PWUpstreamSecurity.h"

#include <asio/ip/address.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace asio::ssl {
class context;
}
class PWRelayLookupMemo;
class PWTlsSessionCache;

// The destination as one connection copies it. A host given as an address is parsed once, when the
// destination is set, so connections to it need no lookup; a name's addresses, once looked up, are
// shared by the connections of the next few seconds. A secure destination carries the TLS
// settings its connections share, made with it (the trust store is read then, not on the relay
// thread); null there when the system's trust store could not be loaded, and every connection is
// refused.
// Destinations chain: Next is the route tried when this one cannot be reached before its server
// spoke. A route that failed so is remembered (FailedAt, shared by the connections of this
// destination) and tried last for a while.
struct PWRelayDestination {
    std::string Host;
    uint16_t Port = 0;
    std::optional<asio::ip::address> Address;
    std::shared_ptr<PWRelayLookupMemo> Lookups; // null for an address
    PWUpstreamSecurity Security = PWUpstreamSecurity::Relay;
    std::shared_ptr<asio::ssl::context> Tls;
    std::shared_ptr<PWTlsSessionCache> Sessions;
    std::string Profile; // the name the log gives this route; empty for a destination without one
    bool OAuth = false;  // this program signs in to the server with the profile's OAuth token
    std::shared_ptr<const PWRelayDestination> Next;
    std::shared_ptr<std::atomic<std::int64_t>> FailedAt; // steady clock ticks; 0: never

    // This route and those after it, the ones that failed within the last while moved to the end.
    static std::vector<std::shared_ptr<const PWRelayDestination>>
    Routes(const std::shared_ptr<const PWRelayDestination> &first);
    void MarkFailed() const;

    static PWRelayDestination Make(const std::string &host, uint16_t port,
                                   PWUpstreamSecurity security = PWUpstreamSecurity::Relay);
    bool Secure() const { return Security != PWUpstreamSecurity::Relay; }
};
