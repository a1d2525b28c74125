/*
 * Reads the Wi-Fi name and DNS domain from NetworkManager over the system bus and turns its
 * signals into one Changed report. Read walks the manager's connection list through a
 * PropertyReader, which issues one bounded Properties.Get call per value; WiFiName and DomainOf
 * each follow one connection's object paths down to the access point or IPv4 configuration.
 * Signalled drops property updates that only carry signal strength or sighting times.
 */
#include "PWNetworkManagerFacts.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {
const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString ManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString ActiveInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString AccessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString IP4ConfigInterface = QStringLiteral("org.freedesktop.NetworkManager.IP4Config");
const QString NoObject = QStringLiteral("/");

// Properties that change all the time without changing the network.
bool OnlySignalNoise(const QVariantMap &changed) {
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        if (it.key() != QLatin1String("Strength") && it.key() != QLatin1String("LastSeen"))
            return false;
    return !changed.isEmpty();
}

// Takes the first argument that is a marshalled container, so a leading interface name, which
// arrives as a plain string, is passed over.
QVariantMap ChangedProperties(const QDBusMessage &message) {
    for (const QVariant &argument : message.arguments())
        if (argument.canConvert<QDBusArgument>())
            return qdbus_cast<QVariantMap>(argument.value<QDBusArgument>());
    return {};
}

class PropertyReader {
public:
    // Keeps only a reference to the connection, so a reader must not outlive the bus it was given.
    explicit PropertyReader(const QDBusConnection &bus) : Bus(bus) {}

    std::optional<QVariant> Get(const QString &path, const QString &interface, const QString &name) const {
        QDBusMessage call = QDBusMessage::createMethodCall(
            Service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << interface << name;
        // Blocks the calling thread for at most NetworkCallMs; an error reply, a timeout or an
        // empty reply all give nullopt.
        const QDBusMessage reply = Bus.call(call, QDBus::Block, PWNetworkManagerFacts::NetworkCallMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QString Path(const QString &path, const QString &interface, const QString &name) const {
        // Empty when the property is missing or does not hold an object path.
        const auto value = Get(path, interface, name);
        return value ? value->value<QDBusObjectPath>().path() : QString();
    }
    QStringList Strings(const QString &path, const QString &interface, const QString &name) const {
        const auto value = Get(path, interface, name);
        if (!value)
            return {};
        // An array of strings may come still marshalled or already converted to a list; both forms
        // are accepted.
        if (value->canConvert<QDBusArgument>())
            return qdbus_cast<QStringList>(value->value<QDBusArgument>());
        return value->toStringList();
    }

private:
    const QDBusConnection &Bus;
};

bool IsObject(const QString &path) {
    // The bus uses "/" for "no object", so it counts as absent just like an empty path.
    return !path.isEmpty() && path != NoObject;
}

QString WiFiName(const PropertyReader &reader, const QString &connection) {
    const QString accessPoint = reader.Path(connection, ActiveInterface, QStringLiteral("SpecificObject"));
    // A wired link's SpecificObject is not an access point, so only paths naming one are followed.
    if (!accessPoint.contains(QLatin1String("/AccessPoint/")))
        return QString();
    const auto ssid = reader.Get(accessPoint, AccessPointInterface, QStringLiteral("Ssid"));
    return ssid ? QString::fromUtf8(ssid->toByteArray()) : QString();
}

QString DomainOf(const PropertyReader &reader, const QString &connection) {
    const QString config = reader.Path(connection, ActiveInterface, QStringLiteral("Ip4Config"));
    if (!IsObject(config))
        return QString();
    // Domains are tried before Searches, and the first entry that normalises to something
    // non-empty wins.
    for (const char *name : {"Domains", "Searches"})
        for (const QString &domain : reader.Strings(config, IP4ConfigInterface, QLatin1String(name)))
            if (const QString normal = NormalisedDomain(domain); !normal.isEmpty())
                return normal;
    return QString();
}
} // namespace

PWNetworkManagerFacts::PWNetworkManagerFacts(QDBusConnection bus, QObject *parent)
    : QObject(parent), Bus(std::move(bus)) {
    if (!Bus.isConnected())
        return;
    // Empty path and interface match these signals from any of the service's objects.
    for (const char *member : {"PropertiesChanged", "StateChanged"})
        Bus.connect(Service, QString(), QString(), QLatin1String(member), this, SLOT(Signalled(QDBusMessage)));
}

void PWNetworkManagerFacts::Signalled(const QDBusMessage &message) {
    if (message.member() == QLatin1String("PropertiesChanged") && OnlySignalNoise(ChangedProperties(message)))
        return;
    emit Changed();
}

std::optional<PWNetworkFacts> PWNetworkManagerFacts::Read() const {
    if (!Bus.isConnected())
        return std::nullopt;
    const PropertyReader reader(Bus);
    const auto active = reader.Get(ManagerPath, ManagerInterface, QStringLiteral("ActiveConnections"));
    if (!active)
        return std::nullopt; // not running here
    QStringList connections;
    if (const QString primary = reader.Path(ManagerPath, ManagerInterface, QStringLiteral("PrimaryConnection"));
        IsObject(primary))
        connections << primary;
    if (active->canConvert<QDBusArgument>())
        for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(active->value<QDBusArgument>()))
            if (!connections.contains(path.path()))
                connections << path.path();
    PWNetworkFacts facts;
    // Each field takes the first non-empty value, so the primary connection wins and later ones
    // only fill gaps.
    for (const QString &connection : connections) {
        if (facts.WiFi.isEmpty())
            facts.WiFi = WiFiName(reader, connection);
        if (facts.DNSDomain.isEmpty())
            facts.DNSDomain = DomainOf(reader, connection);
    }
    return facts;
}
