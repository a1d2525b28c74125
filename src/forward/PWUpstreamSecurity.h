#pragma once
#include <cstdint>

// How the relay reaches a profile's server. Stored as the profile's DWORD "Security":
//   0 (or absent)  Relay     bytes relayed unchanged, as the mail client sends them
//   1              StartTls  plain SMTP to the client; the server's greeting, EHLO, STARTTLS, then TLS
//   2              Tls       plain SMTP to the client; TLS to the server from the first byte
// With StartTls and Tls the server's certificate is verified for the profile's server name, and the
// relay never falls back to sending in the clear.
enum class PWUpstreamSecurity : std::int32_t { Relay = 0, StartTls = 1, Tls = 2 };

// A stored value as a security mode. A value this version does not know asks for more than it can
// give; the strictest mode is taken rather than sending in the clear.
inline PWUpstreamSecurity UpstreamSecurityFromStored(std::int32_t stored) {
    if (stored == 0)
        return PWUpstreamSecurity::Relay;
    if (stored == 1)
        return PWUpstreamSecurity::StartTls;
    return PWUpstreamSecurity::Tls;
}
