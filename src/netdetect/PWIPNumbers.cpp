/*
 * Tracks which network the computer is on, in two halves. RefreshLocal lists and filters the local
 * addresses, optionally traces the route, reads the network facts and decides whether the machine
 * moved. RefreshExternal then asks the echo services for the public address. LocalGeneration
 * advances on every move or loss of addresses, which lets RefreshExternal drop an answer meant for
 * an earlier network. LookupWanted carries the decision to ask from the first half to the second.
 */
#include "PWIPNumbers.h"

#include "FetchUrl.h"
#include "PWEchoAnswer.h"
#include "PWLog.h"
#include "PWServiceHosts.h"
#include "TBTranslateApp.h"
#include "TracerouteThread.h"

#include <exception>

namespace {

QString IgnoreValueName(int index) {
    // Index 3 gives "IgnoreIP_3".
    return IgnoreListValuePrefix + QString::number(index);
}

bool IsUnusable(const QString &address) {
    return address == QLatin1String("127.0.0.1") || address.startsWith(QLatin1Char('0')) ||
           address.startsWith(QLatin1String("169.254."));
}

} // namespace

PWDetectionSources PWDetectionSources::System() {
    // The echo services must see this machine's IPv4 address: profiles match IPv4 networks only.
    return {PWAddressSource::System(), [](const QString &url) { return FetchUrlOverIPv4(url); },
            SystemIcmpProberFactory(), nullptr, PWNetworkFactsSource::System()};
}

PWIPNumbers::PWIPNumbers(const QString &version, PWDetectionSources sources)
    : Version(version), Sources(std::move(sources)) {}

TBRegistryStore &PWIPNumbers::Store() const {
    return Sources.Store ? *Sources.Store : TBRegistryStore::Global();
}

void PWIPNumbers::ListLocalAddresses(QStringList &list, bool useIgnoreList) {
    QString ignored;
    TryListLocalAddresses(list, useIgnoreList, ignored);
}

bool PWIPNumbers::TryListLocalAddresses(QStringList &list, bool useIgnoreList, QString &failure) {
    // The list is emptied first, so a failed listing leaves it empty. failure gets the exception's
    // text, or "?" for anything not derived from std::exception.
    list.clear();
    try {
        for (const QString &address : Sources.Addresses->LocalAddresses()) {
            if (IsUnusable(address) || (useIgnoreList && IgnoreList.contains(address)))
                continue;
            list.append(address);
        }
        return true;
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("?");
    }
    return false;
}

// A listing that failed (out of descriptors, say) says nothing about the network: taken for "no
// addresses" it would select the catch-all profile and send mail to the wrong server.
void PWIPNumbers::ReportListingFailure(const QString &failure) {
    // Each reason is logged once. RefreshLocal clears ListingFailure when listing works again, so
    // a later failure is logged anew.
    if (failure == ListingFailure)
        return;
    ListingFailure = failure;
    AddLog(Translate(QStringLiteral("AddressListFailed")) + QStringLiteral(": ") + failure);
}

bool PWIPNumbers::Refresh(bool force, const PWSettings &settings) {
    bool changed = RefreshLocal(force, settings);
    // RefreshExternal sits before the ||, so it runs even when the local half already reported a
    // change.
    if (LookupWanted)
        changed = RefreshExternal() || changed;
    return changed;
}

bool PWIPNumbers::RefreshLocal(bool force, const PWSettings &settings) {
    try {
        bool reevaluate = false;
        QStringList fresh;
        QString failure;
        if (!TryListLocalAddresses(fresh, true, failure)) {
            ReportListingFailure(failure);
            return false;
        }
        ListingFailure.clear();
        if (fresh != Addresses) {
            Addresses = fresh;
            reevaluate = true;
        }
        // In trace-route mode, a failed trace keeps the old Hops. A changed hop list forces a
        // lookup but does not count as a move, so the result may stay false.
        if (settings.IPUpdateType == 1) {
            QStringList freshHops;
            if (TraceRoute(freshHops, settings.TraceRouteDestination, settings.TraceRouteMaxTTL) && freshHops != Hops) {
                Hops = freshHops;
                reevaluate = true;
            }
        }
        const PWNetworkFacts facts = Sources.Facts ? Sources.Facts->Current() : PWNetworkFacts();
        const bool factsChanged = facts != Facts;
        Facts = facts;
        // An empty ExternalIP always re-evaluates, so a failed lookup is retried on every Refresh.
        if (ExternalIP.isEmpty())
            reevaluate = true;
        if (!reevaluate && !force && !factsChanged)
            return false;
        if (Addresses.isEmpty()) {
            // Losing every address also advances the generation, so a lookup still running for the
            // old network is dropped.
            ++LocalGeneration;
            LookupWanted = false;
            return GoOffline() || factsChanged;
        }
        const bool moved = !Online || InternalIP != Addresses.first() || factsChanged;
        if (moved) {
            ++LocalGeneration; // an answer asked for on the network before is not this one's
            ExternalIP.clear();
        }
        Online = true;
        InternalIP = Addresses.first();
        LookupWanted = true;
        return moved;
    } catch (...) {
        // Any exception leaves the object offline with no lookup pending.
        Online = false;
        InternalIP.clear();
        ExternalIP.clear();
        LookupWanted = false;
        return false;
    }
}

PWNetworkFacts PWIPNumbers::CurrentFacts() const {
    return Sources.Facts ? Sources.Facts->Current() : Facts;
}

bool PWIPNumbers::GoOffline() {
    const bool changed = Online || !InternalIP.isEmpty() || !ExternalIP.isEmpty();
    Online = false;
    InternalIP.clear();
    ExternalIP.clear();
    return changed;
}

bool PWIPNumbers::RefreshExternal() {
    const quint64 generation = LocalGeneration;
    // LookupWanted is cleared before asking because a nested Refresh may set it again while events
    // are processed. After a move during the wait, it is set back to Online so the new network
    // gets its own lookup.
    LookupWanted = false;
    const QString answer = PWEchoAnswer::Trimmed(LookupExternalIP());
    if (generation != LocalGeneration) {
        LookupWanted = Online;
        return false;
    }
    const bool changed = ExternalIP != answer;
    // Only an IPv4 answer is kept; an error page or an IPv6 address empties ExternalIP.
    ExternalIP = PWEchoAnswer::IsIPv4Address(answer) ? answer : QString();
    return changed;
}

QString PWIPNumbers::LookupExternalIP() {
    try {
        const QString plain =
            PWEchoAnswer::Trimmed(Sources.Fetch(QStringLiteral("http://") + PWServiceHosts::EchoService(Store()) +
                                                QStringLiteral("/simpleip.php?v=") + Version));
        // An empty plain answer falls through to the XML service, and an empty document from that
        // service is not parsed.
        if (!plain.isEmpty())
            return plain;
        const QString document = Sources.Fetch(QStringLiteral("http://") + PWServiceHosts::XmlEchoService(Store()) +
                                               QStringLiteral("/xml/"));
        return document.isEmpty() ? QString() : PWEchoAnswer::FromXml(document);
    } catch (...) {
        return QString();
    }
}

bool PWIPNumbers::TraceRoute(QStringList &list, const QString &destination, qint32 maxTTL, bool *unresolved) {
    TracerouteThread thread(&list, maxTTL, destination, Sources.Prober);
    const bool succeeded = thread.WaitForResult();
    // The thread fills list, and unresolved is copied only when the caller passed a pointer.
    if (unresolved)
        *unresolved = thread.Unresolved;
    return succeeded;
}

bool PWIPNumbers::LoadIgnoreList(const TBRegistry &registry) {
    IgnoreList.clear();
    for (int index = 0; index <= IgnoreListLastIndex; ++index) {
        const QString address = ReadStringDef(registry, IgnoreValueName(index), QString());
        // The first gap ends the list: with IgnoreIP_0 and IgnoreIP_2 set, only IgnoreIP_0 is
        // read.
        if (address.isEmpty())
            break;
        IgnoreList.append(address);
    }
    return true;
}

bool PWIPNumbers::SaveIgnoreList(TBRegistry &registry) {
    TBStoreTransaction transaction(registry.UsedStore()); // no half-replaced list
    // Every value with the prefix, in any letter case and at any index, is deleted first. A
    // shorter list therefore leaves no stale higher entries for LoadIgnoreList to read.
    for (const QString &name : registry.GetValueNames())
        if (name.startsWith(IgnoreListValuePrefix, Qt::CaseInsensitive))
            registry.DeleteValue(name);
    for (int index = 0; index < IgnoreList.size(); ++index)
        registry.WriteString(IgnoreValueName(index), IgnoreList.at(index));
    transaction.Commit();
    return true;
}
