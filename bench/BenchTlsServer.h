#pragma once
// The benchmark's TLS destination, the same for every forwarder: OpenSSL with its defaults (TLS 1.3,
// its default groups and ciphers, session tickets as it issues them), one thread per connection so
// that it keeps up with any one forwarder. One listening port per behaviour, printed as "<mode> <port>"
// lines on standard output, serving until killed. Every connection starts with the server's greeting,
// TlsBenchGreeting, as a mail server's does; the behaviour follows it:
//   sink    reads and discards until the end                        (throughput, client to server)
//   source  writes without end until the peer goes                   (throughput, server to client)
//   reply   reads a request of TlsExchangeSize bytes, answers as many and closes (handshakes); the
//           answer's first byte is 'R' when the client resumed a session, 'N' when it was a new one
#include <cstddef>
#include <string>

constexpr std::size_t TlsExchangeSize = 64;
inline constexpr char TlsBenchGreeting[] = "220 bench tls ready\r\n";

int RunTlsBenchServer(const std::string &certificate, const std::string &key);
