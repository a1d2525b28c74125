#include "PWAddressSource.h"

#include <QFile>
#include <QHostAddress>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// An alias label such as "eth0:1" names the address, not the link; the index belongs to the link.
unsigned InterfaceIndex(const char *name) {
    QByteArray link(name);
    if (const qsizetype colon = link.indexOf(':'); colon >= 0)
        link.truncate(colon);
    return ::if_nametoindex(link.constData());
}

// The interface of the IPv4 default route with the lowest metric, from /proc/net/route:
// "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", addresses and flags in hex.
std::optional<unsigned> DefaultRouteInterface() {
    // thread-self: the namespace of the calling thread, which may differ from the main thread's.
    QFile routes(QStringLiteral("/proc/thread-self/net/route"));
    if (!routes.exists())
        routes.setFileName(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<unsigned> best;
    long bestMetric = std::numeric_limits<long>::max();
    routes.readLine(); // column titles
    while (!routes.atEnd()) {
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        if (fields.size() < 8 || fields[1] != "00000000" || fields[7] != "00000000")
            continue;
        bool ok = false;
        const uint flags = fields[3].toUInt(&ok, 16);
        const long metric = fields[6].toLong();
        if (!ok || !(flags & RTF_UP) || metric >= bestMetric)
            continue;
        if (const unsigned index = ::if_nametoindex(fields[0].constData()); index != 0) {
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
        throw std::runtime_error("getifaddrs failed");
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
