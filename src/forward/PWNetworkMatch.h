#pragma once
#include <QString>

#include <cstdint>
#include <optional>

// How a profile's network is tested against an address. Addresses and masks are dotted texts:
//
//   "a.b.c.d"  cut at the first three dots; the fourth part is all that follows the third dot.
//              Each part is one or more decimal digits with a value of 0..255 (leading zeros
//              allowed) and nothing else: no blanks, signs or hex prefixes.
//   value    = a<<24 | b<<16 | c<<8 | d
//
// Texts are outside input (echo services, the store): every text is either read or refused, never
// misread.

// The 32-bit value of an address or mask text, or nothing when the text is unreadable.
std::optional<uint32_t> ParseAddressText(QStringView text);

// A mask is usable when its bits are a run of ones followed only by zeros (0.0.0.0 and
// 255.255.255.255 included).
bool IsUsableMask(uint32_t mask);

// The address lies in the network of ip/mask; the host bits of ip do not matter.
inline bool AddressInNetwork(uint32_t address, uint32_t ip, uint32_t mask) {
    return (address & mask) == (ip & mask);
}
