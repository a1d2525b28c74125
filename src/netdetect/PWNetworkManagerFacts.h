#pragma once
#include "PWNetworkFacts.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusMessage;

// NetworkManager's view of the network, read over D-Bus:
//
//   /org/freedesktop/NetworkManager        PrimaryConnection (o), ActiveConnections (ao)
//   <active connection>                    SpecificObject (o: the access point of a Wi-Fi link), Ip4Config (o)
//   <access point>                         Ssid (ay)
//   <IPv4 configuration>                   Domains (as), Searches (as)
//
// The primary connection comes first, then the other active ones: the Wi-Fi name is the first access
// point's, the domain the first one handed out. Every call is bounded (NetworkCallMs) so a hung
// service cannot hold the main thread long. Main thread.
class PWNetworkManagerFacts : public QObject {
    Q_OBJECT
public:
    static constexpr int NetworkCallMs = 250;

    explicit PWNetworkManagerFacts(QDBusConnection bus, QObject *parent = nullptr);

    // The Wi-Fi name and domain; nothing when NetworkManager does not run on this bus (the gateway is
    // never filled in here).
    std::optional<PWNetworkFacts> Read() const;

signals:
    // NetworkManager reported a change of state or of a property that can change the facts.
    void Changed();

private slots:
    void Signalled(const QDBusMessage &message);

private:
    QDBusConnection Bus;
};
