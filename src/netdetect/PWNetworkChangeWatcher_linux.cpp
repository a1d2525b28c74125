#include "PWNetworkChangeWatcher.h"

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

// A routing netlink socket subscribed to the link and the IPv4 address and route groups: the kernel
// sends one message per added or removed address or route, and one per change of a link's state or
// carrier. Messages (several per datagram):
//   | nlmsghdr: length, type (RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE, RTM_NEWLINK,      |
//   |           RTM_DELLINK), flags, seq, pid                                                         |
//   | ifaddrmsg or rtmsg, attributes ...                                                              |
// Only the types matter here; the detection reads the new state itself.

bool PWNetworkChangeWatcher::OpenSocket() {
    Socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (Socket < 0)
        return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(Socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        CloseSocket();
        return false;
    }
    return true;
}

bool PWNetworkChangeWatcher::DrainSocket() {
    bool changed = false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t got =
            ::recvfrom(Socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&sender), &senderSize);
        if (got < 0)
            return changed || errno == ENOBUFS; // messages were lost: something changed
        if (sender.nl_pid != 0)
            continue; // only the kernel speaks for the network
        int left = int(got);
        for (auto *message = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            const auto type = message->nlmsg_type;
            if (type == RTM_NEWADDR || type == RTM_DELADDR || type == RTM_NEWROUTE || type == RTM_DELROUTE ||
                type == RTM_NEWLINK || type == RTM_DELLINK)
                changed = true;
        }
    }
}

void PWNetworkChangeWatcher::CloseSocket() {
    if (Socket >= 0)
        ::close(Socket);
    Socket = -1;
}
