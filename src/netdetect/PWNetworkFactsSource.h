#pragma once
#include "PWNetworkFacts.h"

#include <QObject>

#include <memory>

// Where the Wi-Fi name, the gateway's hardware address and the DNS domain come from. Current() asks
// only local sources (the system bus, the kernel, a file) and never the network, so it answers at once;
// it may send one datagram to a gateway whose hardware address the kernel does not know yet, and then
// reports Changed when the answer is likely in. Main thread.
class PWNetworkFactsSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual PWNetworkFacts Current() = 0;

    // NetworkManager on the system bus where it runs (Wi-Fi name, domain, its state changes), the
    // kernel's routing and neighbour tables (gateway), resolvConf's "search"/"domain" where
    // NetworkManager is absent.
    static std::shared_ptr<PWNetworkFactsSource> System(const QString &resolvConf = QStringLiteral("/etc/resolv.conf"));

signals:
    // Something the facts come from changed (roaming to another access point, a new domain); the
    // receiver asks Current() again.
    void Changed();
};
