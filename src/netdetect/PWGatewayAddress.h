#pragma once
#include <QString>

// The default gateway as the kernel knows it: its IPv4 address and, when its neighbour entry holds one,
// its hardware address. Read over routing netlink (one route dump, one neighbour dump): local, quick.
struct PWGatewayAddress {
    QString Address;         // "192.168.1.1"; empty without an IPv4 default route through a gateway
    QString HardwareAddress; // normalised ("02:42:ac:11:00:07"); empty while the kernel has no entry
    int Interface = 0;       // the route's output interface index

    // The gateway of the main table's default route with the lowest metric (the one the kernel uses).
    static PWGatewayAddress Current();
    // Sends one empty UDP datagram to the gateway's discard port, so the kernel asks the gateway for
    // its hardware address. Never blocks. False when the datagram could not be handed to the kernel.
    static bool Ask(const QString &address);
};
