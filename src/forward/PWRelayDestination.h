#pragma once
#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The destination pair as one connection copies it. A host given as an address is parsed once,
// when the pair is set, so connections to it need no lookup.
struct PWRelayDestination {
    std::string Host;
    uint16_t Port = 0;
    std::optional<asio::ip::address> Address;

    static PWRelayDestination Make(const std::string &host, uint16_t port) {
        PWRelayDestination destination{host, port, std::nullopt};
        std::error_code ec;
        const asio::ip::address address = asio::ip::make_address(host, ec);
        if (!ec)
            destination.Address = address;
        return destination;
    }
};
