/*
 * Gathers network facts from NetworkManager over D-Bus, falling back to resolvConf for the DNS
 * domain alone, and adds the gateway's hardware address from PWGatewayAddress. Changed is
 * re-emitted when NetworkManager reports a change and when GatewayAnswer fires after a gateway was
 * probed, so callers read Current again and pick up the newly learned address.
 */
#include "PWSystemNetworkFacts.h"

#include "PWGatewayAddress.h"
#include "PWResolvConf.h"

std::shared_ptr<PWNetworkFactsSource> PWNetworkFactsSource::System(const QString &resolvConf) {
    return std::make_shared<PWSystemNetworkFacts>(QDBusConnection::systemBus(), resolvConf);
}

PWSystemNetworkFacts::PWSystemNetworkFacts(QDBusConnection bus, QString resolvConf)
    : NetworkManager(std::move(bus)), ResolvConf(std::move(resolvConf)) {
    connect(&NetworkManager, &PWNetworkManagerFacts::Changed, this, &PWNetworkFactsSource::Changed);
    GatewayAnswer.setSingleShot(true);
    GatewayAnswer.setInterval(GatewayAnswerMs);
    connect(&GatewayAnswer, &QTimer::timeout, this, &PWNetworkFactsSource::Changed);
}

PWNetworkFacts PWSystemNetworkFacts::Current() {
    PWNetworkFacts facts;
    if (const auto managed = NetworkManager.Read())
        facts = *managed;
    else
        facts.DNSDomain = PWResolvConf::Domain(ResolvConf);
    facts.Gateway = GatewayHardwareAddress();
    return facts;
}

// A gateway that has not been talked to yet has no neighbour entry; one datagram makes the kernel ask it.
QString PWSystemNetworkFacts::GatewayHardwareAddress() {
    const PWGatewayAddress gateway = PWGatewayAddress::Current();
    // AskedGateway is set before Ask, even when Ask fails, so each gateway address is probed at
    // most once in a row; only a different address triggers a new probe.
    if (gateway.HardwareAddress.isEmpty() && !gateway.Address.isEmpty() && gateway.Address != AskedGateway) {
        AskedGateway = gateway.Address;
        if (PWGatewayAddress::Ask(gateway.Address))
            GatewayAnswer.start();
    }
    return gateway.HardwareAddress;
}
