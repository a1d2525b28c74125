/*
 * Finds the IPv4 default gateway and its hardware address over routing netlink. NetlinkSocket owns
 * one socket used for both dumps: Dump sends a request, and Receive hands every answer message to
 * a visitor until NLMSG_DONE. Current dumps routes first, and ConsiderRoute keeps the best default
 * route. Only when one is found does it dump neighbours, and ConsiderNeighbour picks that
 * gateway's entry on the route's interface. Ask stands apart and only makes the kernel resolve a
 * given address.
 */
#include "PWGatewayAddress.h"

#include "PWNetworkFacts.h"

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Two routing netlink dumps, each answered by a run of messages ending in NLMSG_DONE:
//   RTM_GETROUTE (AF_INET) -> RTM_NEWROUTE: | nlmsghdr | rtmsg (dst_len 0 = default) | RTA_GATEWAY, RTA_OIF,
//                                           RTA_PRIORITY (metric), RTA_TABLE ... |
//   RTM_GETNEIGH (AF_INET) -> RTM_NEWNEIGH: | nlmsghdr | ndmsg (ifindex, state) | NDA_DST, NDA_LLADDR ... |

namespace {
constexpr int DumpPatienceMs = 500; // the kernel answers at once; this only bounds a broken socket
constexpr quint16 DiscardPort = 9;
constexpr int HardwareAddressBytes = 6;

using MessageVisitor = std::function<void(const nlmsghdr &)>;

class NetlinkSocket {
public:
    NetlinkSocket() : Fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        if (Fd < 0)
            return;
        // This is 500 ms split into seconds and microseconds. When it expires, recv fails and the
        // dump counts as failed.
        timeval patience{0, DumpPatienceMs * 1000};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~NetlinkSocket() {
        if (Fd >= 0)
            ::close(Fd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    // Asks for a dump of type (the family byte is the first byte of every request body) and hands
    // each answer to visit. False when the dump failed or was cut short.
    bool Dump(quint16 type, const MessageVisitor &visit) {
        if (Fd < 0)
            return false;
        struct {
            nlmsghdr Header;
            rtgenmsg Body;
        } request{};
        // The request is a header plus a family byte, because a dump request selects by family
        // only. The fixed sequence number is never compared against the answers.
        request.Header.nlmsg_len = sizeof request;
        request.Header.nlmsg_type = type;
        request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.Header.nlmsg_seq = 1;
        request.Body.rtgen_family = AF_INET;
        if (::send(Fd, &request, sizeof request, 0) < 0)
            return false;
        return Receive(visit);
    }

private:
    bool Receive(const MessageVisitor &visit) {
        alignas(nlmsghdr) char buffer[32768];
        for (;;) {
            // A dump may span several reads, and each read may hold several messages. NLMSG_OK
            // stops the walk at a message that does not fit in the bytes left.
            const ssize_t got = ::recv(Fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            int left = int(got);
            for (auto *message = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_type == NLMSG_DONE)
                    return true;
                // A kernel error report ends the dump as failed. Messages before it have already
                // reached the visitor.
                if (message->nlmsg_type == NLMSG_ERROR)
                    return false;
                visit(*message);
            }
        }
    }

    int Fd;
};

QString AddressText(const void *bytes) {
    // INET_ADDRSTRLEN fits the longest dotted quad plus its terminator. The bytes are in network
    // order, as copied from the attribute.
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, bytes, text, sizeof text) ? QString::fromLatin1(text) : QString();
}

struct DefaultRoute {
    in_addr Gateway{};
    int Interface = 0;
    quint32 Metric = 0;
    bool Found = false;
};

// Keeps in best the main-table IPv4 unicast default route (prefix length 0) that has a gateway and
// the lowest metric. A route without RTA_PRIORITY counts as metric 0. With metrics 600 then 100,
// the second replaces the first; with 100 then 100, the first stays.
void ConsiderRoute(const nlmsghdr &message, DefaultRoute &best) {
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(&message));
    if (message.nlmsg_type != RTM_NEWROUTE || route->rtm_family != AF_INET || route->rtm_dst_len != 0 ||
        route->rtm_type != RTN_UNICAST)
        return;
    DefaultRoute candidate;
    // rtm_table has only eight bits. RTA_TABLE, when present, carries the full table number and
    // overrides it.
    quint32 table = route->rtm_table;
    bool hasGateway = false;
    int left = int(RTM_PAYLOAD(&message));
    for (auto *attribute = RTM_RTA(route); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        const void *data = RTA_DATA(attribute);
        if (attribute->rta_type == RTA_GATEWAY && RTA_PAYLOAD(attribute) == sizeof(in_addr)) {
            std::memcpy(&candidate.Gateway, data, sizeof(in_addr));
            hasGateway = true;
        } else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) == sizeof(int)) {
            std::memcpy(&candidate.Interface, data, sizeof(int));
        } else if (attribute->rta_type == RTA_PRIORITY && RTA_PAYLOAD(attribute) == sizeof(quint32)) {
            std::memcpy(&candidate.Metric, data, sizeof(quint32));
        } else if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) == sizeof(quint32)) {
            std::memcpy(&table, data, sizeof(quint32));
        }
    }
    if (!hasGateway || table != RT_TABLE_MAIN || (best.Found && best.Metric <= candidate.Metric))
        return;
    candidate.Found = true;
    best = candidate;
}

// Entries marked failed or incomplete are skipped. Only an entry whose NDA_DST equals the gateway
// and whose NDA_LLADDR has six bytes sets hardware. A later matching entry overwrites an earlier
// one, and when nothing matches, hardware is left as it was.
void ConsiderNeighbour(const nlmsghdr &message, const DefaultRoute &route, QString &hardware) {
    const auto *neighbour = static_cast<const ndmsg *>(NLMSG_DATA(&message));
    if (message.nlmsg_type != RTM_NEWNEIGH || neighbour->ndm_family != AF_INET ||
        neighbour->ndm_ifindex != route.Interface || (neighbour->ndm_state & (NUD_FAILED | NUD_INCOMPLETE)))
        return;
    bool sameAddress = false;
    QString found;
    // The attributes follow the ndmsg, padded to alignment. left counts the bytes after it, so
    // RTA_OK stops at the end of this message.
    int left = int(message.nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (auto *attribute = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(const_cast<ndmsg *>(neighbour)) +
                                                      NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == NDA_DST && RTA_PAYLOAD(attribute) == sizeof(in_addr))
            sameAddress = std::memcmp(RTA_DATA(attribute), &route.Gateway, sizeof(in_addr)) == 0;
        else if (attribute->rta_type == NDA_LLADDR && RTA_PAYLOAD(attribute) == HardwareAddressBytes)
            found = QString::fromLatin1(
                QByteArray(static_cast<const char *>(RTA_DATA(attribute)), HardwareAddressBytes).toHex(':'));
    }
    // found holds the bytes as colon hex: 02 42 ac 11 00 07 becomes "02:42:ac:11:00:07" before
    // normalising.
    if (sameAddress && !found.isEmpty())
        hardware = NormalisedHardwareAddress(found);
}

} // namespace

PWGatewayAddress PWGatewayAddress::Current() {
    PWGatewayAddress result;
    NetlinkSocket socket;
    DefaultRoute route;
    // When the route dump fails or finds no default route, the whole result stays empty. The
    // neighbour dump's outcome is ignored, so a failure there only leaves HardwareAddress empty.
    if (!socket.Dump(RTM_GETROUTE, [&](const nlmsghdr &message) { ConsiderRoute(message, route); }) || !route.Found)
        return result;
    result.Address = AddressText(&route.Gateway);
    result.Interface = route.Interface;
    socket.Dump(RTM_GETNEIGH,
                [&](const nlmsghdr &message) { ConsiderNeighbour(message, route, result.HardwareAddress); });
    return result;
}

bool PWGatewayAddress::Ask(const QString &address) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(DiscardPort);
    // inet_pton returns 1 only for a dotted quad, so empty or IPv6 text is refused before a socket
    // is opened.
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &target.sin_addr) != 1)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A zero-length datagram counts as sent when sendto returns 0. The socket is closed at once
    // because no answer is awaited.
    const bool sent = ::sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0;
    ::close(fd);
    return sent;
}
