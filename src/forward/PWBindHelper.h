#pragma once
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

// The mail-port helper (portwend-bind): a small program of its own that holds the one privilege to bind
// port 25, binds it on the relay's addresses and sends the listening sockets back through a Unix socket
// pair, so the program itself runs without privileges. Plain C++; the calling thread waits for it.
class PWBindHelper {
public:
    // The only port the helper binds.
    static constexpr uint16_t MailPort = 25;

    struct Socket {
        int Handle = -1; // a listening socket on MailPort, owned by the caller
        bool IPv6 = false;
    };

    // Runs program and takes its sockets (0.0.0.0 first, then [::1] where the system has IPv6). On
    // failure the sockets are empty and ec says why: the helper's own bind error (permission_denied
    // when it lacks the capability, address_in_use, ...) or what kept it from running. Waits at most
    // a few seconds. Never throws.
    static std::vector<Socket> Run(const std::string &program, std::error_code &ec);
};
