#pragma once
#include "PWAddressSource.h"
#include "PWIcmpProber.h"
#include "PWNetworkFactsSource.h"
#include "PWSettings.h"
#include "TBRegistry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

inline const QString IgnoreListValuePrefix = QStringLiteral("IgnoreIP_");
inline constexpr int IgnoreListLastIndex = 100; // entries 0 to 100 are read: 101 at most

// Everything PWIPNumbers asks of the outside world. System() is production; tests replace any part.
struct PWDetectionSources {
    std::shared_ptr<PWAddressSource> Addresses;       // the local interface addresses
    std::function<QString(const QString &url)> Fetch; // one web request, as FetchUrl
    PWIcmpProberFactory Prober;                       // one ICMP prober per trace
    TBRegistryStore *Store = nullptr;                 // service host overrides; nullptr: the global store
    std::shared_ptr<PWNetworkFactsSource> Facts;      // Wi-Fi name, gateway, domain; none: all unknown

    static PWDetectionSources System();
};

// Which network the computer is on: its first usable local IPv4 address, its public address as the
// echo services see it, and whether it has a usable local address at all. Also keeps the ignore list
// and, in trace-route mode, the last hop list. Main thread only; no lock. Refresh, LookupExternalIP and
// TraceRoute process events while they wait, so callers guard their own re-entry.
class PWIPNumbers {
public:
    explicit PWIPNumbers(const QString &version, PWDetectionSources sources = PWDetectionSources::System());

    QStringList Addresses;  // the local addresses of the last Refresh, filtered, ignore list applied
    QStringList Hops;       // the last trace route that found a hop (trace-route mode)
    QString Version;        // sent to the product's echo service
    QString InternalIP;     // the first of Addresses at the last re-evaluation that found any
    QString ExternalIP;     // the public address found by the last lookup, or empty
    bool Online = false;    // the last re-evaluation found a usable local address
    QStringList IgnoreList; // local addresses left out of detection
    PWNetworkFacts Facts;   // the Wi-Fi name, gateway and domain at the last Refresh
    // The echo services are to be asked (RefreshExternal): the local picture changed, ExternalIP is
    // empty, or a forced refresh asked for it.
    bool LookupWanted = false;

    // Detects again; true when Online, InternalIP, Facts or the text of ExternalIP changed. Asks the echo
    // services only when the local picture (or, in trace-route mode, the route) changed, ExternalIP
    // is empty, or force is set. When the local addresses cannot be listed at all, everything known
    // stays, the result is false, and one log line says why (again only when the reason changes).
    // Never throws. RefreshLocal followed by RefreshExternal when wanted.
    bool Refresh(bool force, const PWSettings &settings);
    // The local half of Refresh: addresses, route (trace-route mode) and Facts, never a web request.
    // True when Online, InternalIP or Facts changed. On another network (first address, Online or Facts
    // changed) ExternalIP is emptied: the last network's public address says nothing about this one.
    // Sets LookupWanted when the echo services are to be asked.
    bool RefreshLocal(bool force, const PWSettings &settings);
    // The web half: asks the echo services and stores the answer when it is an IPv4 address. True when
    // the text of ExternalIP changed. An answer that arrives after the local picture changed (a Refresh
    // ran while the services were being asked) is dropped and LookupWanted stays set. Never throws.
    bool RefreshExternal();
    // The Wi-Fi name, gateway and domain as the sources tell them now (Facts is the last Refresh's).
    PWNetworkFacts CurrentFacts() const;
    // Fills list with the local addresses, without 127.0.0.1, addresses starting with "0" and link-local
    // ones, and without those in IgnoreList when useIgnoreList is set.
    void ListLocalAddresses(QStringList &list, bool useIgnoreList);
    // The public address: the product's echo service, then the outside XML service; empty when neither
    // gives one.
    QString LookupExternalIP();
    // Runs a TracerouteThread and waits for it (see TracerouteThread::Trace). *unresolved (when given):
    // whether the destination name could not be resolved.
    bool TraceRoute(QStringList &list, const QString &destination, qint32 maxTTL, bool *unresolved = nullptr);

    // Reads "IgnoreIP_0", "IgnoreIP_1", ... up to the first empty or missing value. Always true.
    bool LoadIgnoreList(const TBRegistry &registry);
    // Replaces every "IgnoreIP_" value of the open key by the list, as one transaction of the store (a
    // refused write keeps the stored list as it was). Always true.
    bool SaveIgnoreList(TBRegistry &registry);

private:
    bool TryListLocalAddresses(QStringList &list, bool useIgnoreList, QString &failure);
    void ReportListingFailure(const QString &failure);
    bool GoOffline();
    TBRegistryStore &Store() const;

    PWDetectionSources Sources;
    QString ListingFailure;      // the reason last logged while listing fails; empty while it works
    quint64 LocalGeneration = 0; // counts the moves to another network (or offline)
};
