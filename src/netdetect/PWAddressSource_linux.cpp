#include "PWAddressSource.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

[[noreturn]] void ThrowSystemError(const char *call) {
    throw std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

// An alias label such as "eth0:1" names the address, not the link; the index belongs to the link.
unsigned InterfaceIndex(const char *name) {
    QByteArray link(name);
    if (const qsizetype colon = link.indexOf(':'); colon >= 0)
        link.truncate(colon);
    const unsigned index = ::if_nametoindex(link.constData());
    if (index == 0)
        ThrowSystemError("if_nametoindex");
    return index;
}

// The routing table's text. A system without one has no default route; one that cannot be read now
// (out of descriptors, say) fails the listing, since its order would be wrong.
QByteArray RouteTable() {
    // thread-self: the namespace of the calling thread, which may differ from the main thread's.
    const char *path = "/proc/thread-self/net/route";
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(path = "/proc/net/route", O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return QByteArray();
    if (fd < 0)
        ThrowSystemError(path);
    QByteArray text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, got);
    ::close(fd);
    return text;
}

// The interface of the IPv4 default route with the lowest metric, from /proc/net/route:
// "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", addresses and flags in hex.
std::optional<unsigned> DefaultRouteInterface() {
    std::optional<unsigned> best;
    long bestMetric = std::numeric_limits<long>::max();
    QList<QByteArray> lines = RouteTable().split('\n');
    if (!lines.isEmpty())
        lines.removeFirst(); // column titles
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8 || fields[1] != "00000000" || fields[7] != "00000000")
            continue;
        bool ok = false;
        const uint flags = fields[3].toUInt(&ok, 16);
        const long metric = fields[6].toLong();
        if (!ok || !(flags & RTF_UP) || metric >= bestMetric)
            continue;
        const unsigned index = ::if_nametoindex(fields[0].constData());
        if (index == 0 && errno != ENODEV && errno != ENXIO)
            ThrowSystemError("if_nametoindex");
        if (index != 0) {
            best = index;
            bestMetric = metric;
        }
    }
    return best;
}

struct InterfaceAddress {
    unsigned Index;
    QString Address;
};

// The IPv4 addresses of the links that are up and have a carrier, in the system's order. A link that
// is up without a carrier (cable out) counts as absent, as its network is.
std::vector<InterfaceAddress> UsableAddresses() {
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        ThrowSystemError("getifaddrs");
    std::vector<InterfaceAddress> found;
    for (const ifaddrs *item = list; item; item = item->ifa_next) {
        const bool usable = (item->ifa_flags & IFF_UP) && (item->ifa_flags & IFF_RUNNING);
        if (!usable || !item->ifa_addr || item->ifa_addr->sa_family != AF_INET)
            continue;
        const auto *address = reinterpret_cast<const sockaddr_in *>(item->ifa_addr);
        found.push_back({InterfaceIndex(item->ifa_name), QHostAddress(ntohl(address->sin_addr.s_addr)).toString()});
    }
    ::freeifaddrs(list);
    return found;
}

class SystemAddressSource final : public PWAddressSource {
public:
    QStringList LocalAddresses() override {
        std::vector<InterfaceAddress> found = UsableAddresses();
        const auto first = DefaultRouteInterface();
        std::stable_sort(found.begin(), found.end(), [&](const InterfaceAddress &a, const InterfaceAddress &b) {
            const bool aFirst = a.Index == first;
            const bool bFirst = b.Index == first;
            return aFirst != bFirst ? aFirst : a.Index < b.Index;
        });
        QStringList addresses;
        for (const auto &entry : found)
            addresses.append(entry.Address);
        return addresses;
    }
};

} // namespace

std::shared_ptr<PWAddressSource> PWAddressSource::System() {
    return std::make_shared<SystemAddressSource>();
}
