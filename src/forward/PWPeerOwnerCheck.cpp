/*
 * Decides whether an accepted connection may be relayed: unless other users are allowed, the
 * kernel-reported owner of the peer must equal Self, so an unreadable local endpoint or an unknown
 * owner is refused.
 */
#include "PWPeerOwnerCheck.h"

#include <utility>

PWPeerOwnerCheck::PWPeerOwnerCheck(std::unique_ptr<PWPeerOwner> owners, uint32_t self)
    : Owners(std::move(owners)), Self(self) {}

bool PWPeerOwnerCheck::Admits(const asio::ip::tcp::socket &client, const asio::ip::tcp::endpoint &peer,
                              std::optional<uint32_t> &refusedUser) const {
    if (AllowOtherUsers)
        return true;
    std::error_code ec;
    const asio::ip::tcp::endpoint local = client.local_endpoint(ec);
    refusedUser = ec ? std::nullopt : Owners->Owner(local, peer);
    return refusedUser == Self;
}
