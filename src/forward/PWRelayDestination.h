#pragma once
#include "PWUpstreamSecurity.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace asio::ssl {
class context;
}

// The destination as one connection copies it. A host given as an address is parsed once, when the
// destination is set, so connections to it need no lookup. A secure destination carries the TLS
// settings its connections share, made with it (the trust store is read then, not on the relay
// thread); null there when the system's trust store could not be loaded, and every connection is
// refused.
struct PWRelayDestination {
    std::string Host;
    uint16_t Port = 0;
    std::optional<asio::ip::address> Address;
    PWUpstreamSecurity Security = PWUpstreamSecurity::Relay;
    std::shared_ptr<asio::ssl::context> Tls;

    static PWRelayDestination Make(const std::string &host, uint16_t port,
                                   PWUpstreamSecurity security = PWUpstreamSecurity::Relay);
    bool Secure() const { return Security != PWUpstreamSecurity::Relay; }
};
