#pragma once
#include "PWNetworkFactsSource.h"
#include "PWNetworkManagerFacts.h"

#include <QTimer>

// The system's facts: NetworkManager for the Wi-Fi name and domain (resolvConf's domain where it does not
// run), the kernel's tables for the gateway. A gateway whose hardware address the kernel does not know
// yet is asked once (per gateway address), and Changed follows when its answer has had time to come.
class PWSystemNetworkFacts : public PWNetworkFactsSource {
    Q_OBJECT
public:
    static constexpr int GatewayAnswerMs = 300;

    PWSystemNetworkFacts(QDBusConnection bus, QString resolvConf);

    PWNetworkFacts Current() override;

private:
    QString GatewayHardwareAddress();

    PWNetworkManagerFacts NetworkManager;
    QString ResolvConf;
    QString AskedGateway; // the gateway address last asked for its hardware address
    QTimer GatewayAnswer;
};
