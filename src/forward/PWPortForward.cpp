/*
 * Keeps the ordered profile list and the default profile, stores them as SMTP_ subkeys of the
 * program key, and turns a chosen profile into relay listener settings. AutoSelect finds a profile
 * through FindNetwork and LaterMatches. ActivateWith then points the listener through
 * PointListener, starts it through StartListener and switches the workgroup, while ActivateNone
 * only clears the host. SelectedProfile is a raw pointer into Items or DefaultProfile, so Delete
 * and Clear drop it before destroying a profile. LastListenError and RetrySaid carry a failed
 * start from StartListener into KeepListening's retries.
 */
#include "PWPortForward.h"

#include "PWActivationError.h"
#include "PWLog.h"
#include "PWNetworkMatch.h"
#include "PWRelaySystem.h"
#include "PWSettings.h"
#include "PWWorkgroupSwitch.h"
#include "TBTranslateApp.h"

#include <utility>

namespace {
const QString ProfilePrefix = QStringLiteral("SMTP_");
const QString DefaultProfileKey = QStringLiteral("SMTP_Default");

// The ports a TCP socket can name; 0 is excluded, so an unset port fails as well.
bool IsPortNumber(qint32 port) {
    return port >= 1 && port <= 65535;
}

// ProgramKeyPath with a leading backslash; Load and Save list and delete subkeys below this path.
QString RootedProgramKey() {
    return QLatin1Char('\\') + ProgramKeyPath;
}

// The reason shown for a bad port: the translated key, then the number, as in "<translation>:
// 70000".
QString PortFailure(const char *key, qint32 port) {
    return Translate(QString::fromLatin1(key)) + QStringLiteral(": ") + QString::number(port);
}
} // namespace

PWPortForward::PWPortForward(std::unique_ptr<PWRelayListener> listener, PWWorkgroupBackend *workgroups)
    : RelayListener(std::move(listener)), Workgroups(workgroups) {
    DefaultProfile.Name = Translate(QStringLiteral("Default"));
}

PWPortForward::~PWPortForward() {
    SelectedProfile = nullptr;
    if (RelayListener) {
        // A Stop that throws must not leave the destructor, where an escaping exception ends the
        // program.
        try {
            RelayListener->Stop();
        } catch (...) {
            // Shutting down goes on whatever the relay says.
        }
    }
}

bool PWPortForward::Add(std::unique_ptr<PWPortForwardItem> profile) {
    if (!profile)
        return false;
    Items.push_back(std::move(profile));
    return true;
}

PWPortForwardItem *PWPortForward::Item(int index) const {
    // A negative index or one past the end gives null, which Delete and SelectIndex read as no
    // such profile.
    return index >= 0 && index < Count() ? Items[size_t(index)].get() : nullptr;
}

bool PWPortForward::Delete(int index) {
    PWPortForwardItem *profile = Item(index);
    if (!profile)
        return false;
    // SelectedProfile would dangle once erase destroys the unique_ptr that owns the profile.
    if (SelectedProfile == profile)
        SelectedProfile = nullptr;
    Items.erase(Items.begin() + index);
    return true;
}

void PWPortForward::Clear() {
    for (const auto &profile : Items)
        if (SelectedProfile == profile.get())
            SelectedProfile = nullptr;
    Items.clear();
}

bool PWPortForward::MoveUp(int index) {
    // Index 0 has no upper neighbour; with 3 profiles, only indices 1 and 2 can move up.
    if (index <= 0 || index >= Count())
        return false;
    std::swap(Items[size_t(index)], Items[size_t(index - 1)]);
    return true;
}

bool PWPortForward::MoveDown(int index) {
    // The last index has no lower neighbour; in an empty list Count() - 1 is -1, so every index is
    // refused.
    if (index < 0 || index >= Count() - 1)
        return false;
    std::swap(Items[size_t(index)], Items[size_t(index + 1)]);
    return true;
}

void PWPortForward::Assign(const PWPortForward &other) {
    // Assigning to itself would Clear the very list it is about to copy from.
    if (&other == this)
        return;
    DefaultProfile.Assign(other.DefaultProfile);
    Clear();
    // Each profile is copied through its copy constructor, so the two lists never share a profile.
    for (const auto &profile : other.Items)
        Add(std::make_unique<PWPortForwardItem>(*profile));
}

PWPortForwardItem *PWPortForward::FindNetwork(const QString &externalAddress, const QString &internalAddress,
                                              const PWNetworkFacts &facts, bool &unreadableAddress) const {
    // Two passes keep list order within each group: the list [A, B(named), C] is tried as B, A, C.
    std::vector<PWPortForwardItem *> order;
    for (const bool named : {true, false})
        for (const auto &profile : Items)
            if (profile->NamesNetwork() == named)
                order.push_back(profile.get());
    for (PWPortForwardItem *profile : order) {
        // An incomplete profile, or one whose Wi-Fi, gateway or domain differs from facts, is
        // skipped rather than ending the search.
        if (!profile->IsValid() || !FactsMeet(facts, profile->WiFi, profile->Gateway, profile->DNSDomain))
            continue;
        const auto ip = ParseAddressText(profile->IP);
        const auto mask = ParseAddressText(profile->Mask);
        // A bad IP or Mask ends the whole search, not just this profile, and leaves
        // unreadableAddress unset.
        if (!ip || !mask || !IsUsableMask(*mask))
            return nullptr;
        bool matched = false;
        for (const QString *address : {&externalAddress, &internalAddress}) {
            // An empty address counts as absent; only a non-empty one that fails to parse aborts.
            if (address->isEmpty())
                continue;
            const auto value = ParseAddressText(*address);
            if (!value) {
                unreadableAddress = true;
                return nullptr;
            }
            // Both addresses are tested even after a match, so an unreadable internal address
            // still aborts the search.
            matched = AddressInNetwork(*value, *ip, *mask) || matched;
        }
        if (matched)
            return profile;
    }
    return nullptr;
}

bool PWPortForward::AutoSelect(const QString &externalAddress, const QString &internalAddress,
                               const PWSettings &settings, const PWNetworkFacts &facts) {
    // failed collects an unreadable address from FindNetwork and a throw while activating the
    // match; either one gives the single ErrorParsing line.
    bool failed = false;
    PWPortForwardItem *match = nullptr;
    if (!externalAddress.isEmpty() || !internalAddress.isEmpty())
        match = FindNetwork(externalAddress, internalAddress, facts, failed);
    if (match) {
        try {
            // Fallbacks are the later list matches in list order, then the default profile when it
            // is complete.
            std::vector<const PWPortForwardItem *> fallbacks = LaterMatches(match, externalAddress, internalAddress);
            if (DefaultProfile.IsValid())
                fallbacks.push_back(&DefaultProfile);
            return ActivateWith(match, fallbacks, settings);
        } catch (...) {
            failed = true;
        }
    }
    if (failed)
        AddLog(Translate(QStringLiteral("ErrorParsing")));
    // Reached when nothing matched, the search failed or the match threw; with an incomplete
    // default, Activate(nullptr) clears the host and returns false.
    return Activate(DefaultProfile.IsValid() ? &DefaultProfile : nullptr, settings);
}

std::vector<const PWPortForwardItem *> PWPortForward::LaterMatches(const PWPortForwardItem *first,
                                                                   const QString &externalAddress,
                                                                   const QString &internalAddress) const {
    std::vector<const PWPortForwardItem *> matches;
    bool after = false;
    for (const auto &profile : Items) {
        // after turns true at first, but std::exchange returns the old value, so first itself is
        // skipped and only the profiles after it are checked.
        if (!std::exchange(after, after || profile.get() == first))
            continue;
        // Unlike FindNetwork, validity and network facts are ignored here; an unreadable IP or
        // Mask stops the scan and keeps the matches found before it.
        const auto ip = ParseAddressText(profile->IP);
        const auto mask = ParseAddressText(profile->Mask);
        if (!ip || !mask || !IsUsableMask(*mask))
            break;
        for (const QString *address : {&externalAddress, &internalAddress}) {
            const auto value = address->isEmpty() ? std::nullopt : ParseAddressText(*address);
            if (value && AddressInNetwork(*value, *ip, *mask)) {
                matches.push_back(profile.get());
                break;
            }
        }
    }
    return matches;
}

bool PWPortForward::SelectIndex(int index, const PWSettings &settings) {
    PWPortForwardItem *profile = Item(index);
    // An incomplete profile is refused here with false and no change, though Activate itself would
    // accept it.
    return profile && profile->IsValid() ? Activate(profile, settings) : false;
}

bool PWPortForward::Activate(PWPortForwardItem *profile, const PWSettings &settings) {
    return ActivateWith(profile, {}, settings);
}

bool PWPortForward::ActivateWith(PWPortForwardItem *profile, const std::vector<const PWPortForwardItem *> &fallbacks,
                                 const PWSettings &settings) {
    // The selection is recorded before anything can throw, so a failed activation still shows the
    // chosen profile.
    SelectedProfile = profile;
    if (!profile) {
        ActivateNone(settings);
        return false;
    }
    if (!IsPortNumber(profile->Port)) {
        // Better no destination than the previous profile's server under this profile's name.
        PointListener(QString(), DestinationPort);
        throw PWActivationError(PortFailure("ServerPortInvalid", profile->Port));
    }
    // Only with a listener, since a working copy has no relay to loop into; for example, localhost
    // at port 2525 with settings.Port 2525 is refused.
    if (RelayListener && IsOwnListener(profile->Server, profile->Port, settings.Port)) {
        AddLog(Translate(QStringLiteral("RelayLoopRefused")) + QStringLiteral(": ") + profile->Server +
               QLatin1Char(':') + QString::number(profile->Port));
        // The host is emptied but the port kept, so the relay still listens with no destination.
        PointListener(QString(), quint16(profile->Port));
        StartListener(settings);
        return true;
    }
    PointListener(profile->Server, quint16(profile->Port), profile->UpstreamSecurity(), profile, &settings, fallbacks);
    // A working copy stops here: the destination fields are recorded, but nothing starts and no
    // workgroup switch happens.
    if (!RelayListener)
        return true;
    // The switch below waits with the event loop running, where the list may change: keep copies.
    const bool useWorkgroup = profile->UseWorkgroup;
    const QString workgroup = profile->Workgroup;
    StartListener(settings);
    if (useWorkgroup)
        SwitchWorkgroup(workgroup, Workgroups ? *Workgroups : PWWorkgroupBackend::Global());
    return true;
}

// This machine at the port the relay listens on: the relay would take every connection in again.
// Names other than "localhost" are resolved only when a client connects, and checked then.
bool PWPortForward::IsOwnListener(const QString &server, qint32 serverPort, qint32 listenPort) {
    // Different ports can never loop back, whatever the host.
    if (serverPort != listenPort)
        return false;
    if (server.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    std::error_code ec;
    // A name that is not an address literal fails to parse here and counts as not this machine.
    const asio::ip::address address = asio::ip::make_address(server.toStdString(), ec);
    return !ec && PWRelaySystem::IsThisMachine(address);
}

void PWPortForward::ActivateNone(const PWSettings &settings) {
    // The host goes before the start: a start that fails must not leave the old server behind.
    PointListener(QString(), DestinationPort);
    if (!RelayListener)
        return;
    StartListener(settings);
    // Proxy settings are taken up only here; a profile activation leaves GlobalProxySettings as it
    // was.
    if (settings.ProxySettings.UseProxy) {
        GlobalProxySettings = settings.ProxySettings;
        AddLog(Translate(QStringLiteral("UsingProxy")) + QStringLiteral(": ") + GlobalProxySettings.Proxy);
    } else {
        GlobalProxySettings.Clear();
    }
}

// With a profile, the relay also gets the fallbacks that can be used: a port in range, not this relay.
void PWPortForward::PointListener(const QString &host, quint16 port, PWUpstreamSecurity security,
                                  const PWPortForwardItem *profile, const PWSettings *settings,
                                  const std::vector<const PWPortForwardItem *> &fallbacks) {
    // Recorded even without a listener, so Destination and SelectedServerText follow a working
    // copy too.
    DestinationHost = host;
    DestinationPort = port;
    DestinationSecurity = security;
    if (!RelayListener)
        return;
    // Without a profile or a host the listener gets a bare destination, with no route name or
    // fallbacks.
    if (!profile || host.isEmpty())
        return RelayListener->SetDestination(host.toStdString(), port, security);
    // The profile's own route comes first, then each usable fallback in the order given.
    std::vector<PWRelayRoute> routes{
        {profile->Name.toStdString(), host.toStdString(), port, security, profile->UsesOAuth()}};
    for (const PWPortForwardItem *fallback : fallbacks) {
        // Skipped: the profile itself (the default can appear twice), a port outside 1..65535, or,
        // when settings are known, a server that is this relay.
        if (fallback == profile || !IsPortNumber(fallback->Port) ||
            (settings && IsOwnListener(fallback->Server, fallback->Port, settings->Port)))
            continue;
        routes.push_back({fallback->Name.toStdString(), fallback->Server.toStdString(), quint16(fallback->Port),
                          fallback->UpstreamSecurity(), fallback->UsesOAuth()});
    }
    RelayListener->SetRoutes(routes);
}

void PWPortForward::SetCredentials(std::shared_ptr<PWRelayCredentials> credentials) {
    if (RelayListener)
        RelayListener->SetCredentials(std::move(credentials));
}

void PWPortForward::StartListener(const PWSettings &settings) {
    try {
        // Checked before the quint16 cast below, which would wrap the value: 70000 would become
        // 4464.
        if (!IsPortNumber(settings.Port))
            throw PWActivationError(PortFailure("ListenPortInvalid", settings.Port));
        RelayListener->SetListenPort(quint16(settings.Port));
        RelayListener->SetAllowOtherUsers(settings.AllowOtherUsers);
        std::string error;
        if (!RelayListener->Start(error))
            throw PWActivationError(QString::fromStdString(error));
    } catch (const PWActivationError &failure) {
        LastListenError = failure.Reason();
        throw;
    }
    // Reached only after a successful Start, so the retry state is reset for the next failure.
    LastListenError.clear();
    RetrySaid = false;
}

// The first failure went to the log with the activation that met it; the tries after it stay quiet
// unless the reason changes, and the one that works says where the relay listens.
void PWPortForward::KeepListening(const PWSettings &settings) {
    if (!RelayListener || LastListenError.isEmpty())
        return;
    // Copied because a new failure in StartListener overwrites LastListenError.
    const QString before = LastListenError;
    try {
        StartListener(settings);
    } catch (const PWActivationError &failure) {
        // A changed reason is logged in full; an unchanged one logs ListenRetrying once, since
        // RetrySaid stays set until a start works.
        if (failure.Reason() != before)
            AddLog(failure.Reason());
        else if (!std::exchange(RetrySaid, true))
            AddLog(Translate(QStringLiteral("ListenRetrying")));
        return;
    }
    AddLog(Translate(QStringLiteral("ListeningOnPort")) + QLatin1Char(' ') +
           QString::number(RelayListener->BoundPort()));
}

PWServerTarget PWPortForward::Destination() const {
    return {DestinationHost.toStdString(), DestinationPort, DestinationSecurity};
}

QString PWPortForward::SelectedServerText() const {
    if (!SelectedProfile)
        return QString();
    // Uses the host last handed to the listener, not the profile's Server, so a refused loop shows
    // empty brackets, as in "Name []".
    return SelectedProfile->Name + QStringLiteral(" [") + DestinationHost + QLatin1Char(']');
}

bool PWPortForward::Load(TBRegistry &registry) {
    try {
        QStringList names;
        // A missing program key leaves names empty; the default profile is still read.
        if (registry.OpenKeyReadOnly(RootedProgramKey())) {
            names = registry.GetKeyNames();
            registry.CloseKey();
        }
        DefaultProfile.Load(registry, DefaultProfileKey, true);
        DefaultProfile.Name = Translate(QStringLiteral("Default"));
        for (const QString &name : names) {
            // Skips other subkeys and the default's key, as well as any name that starts with
            // SMTP_Default.
            if (!name.startsWith(ProfilePrefix) || name.startsWith(DefaultProfileKey))
                continue;
            auto profile = std::make_unique<PWPortForwardItem>();
            profile->Load(registry, name, false); // false: incomplete, kept all the same
            Add(std::move(profile));
        }
        return true;
    } catch (...) {
        registry.CloseKey();
        return false;
    }
}

bool PWPortForward::Save(TBRegistry &registry) const {
    TBStoreTransaction transaction(registry.UsedStore()); // the whole list or nothing
    try {
        QStringList names;
        if (registry.OpenKey(RootedProgramKey(), true)) {
            names = registry.GetKeyNames();
            registry.CloseKey();
        }
        bool complete = true;
        // Any case: the store's names ignore it, so a stale "smtp_3" would otherwise take in "SMTP_3".
        for (const QString &name : names)
            if (name.startsWith(ProfilePrefix, Qt::CaseInsensitive))
                complete = registry.DeleteKey(RootedProgramKey() + QLatin1Char('\\') + name) && complete;
        complete = DefaultProfile.Save(registry, DefaultProfileKey, true) && complete;
        for (int index = 0; index < Count(); ++index)
            complete = Items[size_t(index)]->SaveNumbered(registry, index) && complete;
        // Commit runs even when complete is false; any refused step or a failed commit makes the
        // result false.
        return transaction.Commit() && complete;
    } catch (...) {
        // A throw skips Commit and reports false.
        registry.CloseKey();
        return false;
    }
}
