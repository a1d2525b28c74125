#pragma once
#include <QStringList>

#include <memory>

// Where the machine's own IPv4 addresses come from. Production has one source, reading the network
// interfaces; tests hand PWIPNumbers their own.
class PWAddressSource {
public:
    virtual ~PWAddressSource() = default;

    // The IPv4 addresses of the interfaces that are up and have a link, as dotted quads: those of the
    // interface carrying the default route first, then interface by interface in index order, each
    // interface's addresses in the system's order. Unfiltered (loopback and link-local included).
    // Throws std::runtime_error when the system cannot be asked. Any thread.
    virtual QStringList LocalAddresses() = 0;

    // The source that reads the system's interfaces (getifaddrs and the routing table on Linux).
    static std::shared_ptr<PWAddressSource> System();
};
