#pragma once
#include "PWPeerOwner.h"

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

// The relay's rule: only this program's own user may send through it, unless it was opened to every
// local user on purpose. A peer whose owner cannot be told is refused like another user's.
class PWPeerOwnerCheck {
public:
    PWPeerOwnerCheck(std::unique_ptr<PWPeerOwner> owners, uint32_t self);

    // Any thread; takes effect for the connections accepted afterwards.
    void SetAllowOtherUsers(bool allow) { AllowOtherUsers = allow; }
    // True when client (accepted from peer) may be relayed; false with its owner in refusedUser (nothing
    // when unknown). On the relay thread, once per connection.
    bool Admits(const asio::ip::tcp::socket &client, const asio::ip::tcp::endpoint &peer,
                std::optional<uint32_t> &refusedUser) const;

private:
    std::unique_ptr<PWPeerOwner> Owners;
    uint32_t Self;
    std::atomic<bool> AllowOtherUsers{false};
};
