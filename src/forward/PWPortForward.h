#pragma once
#include "PWNetworkFacts.h"
#include "PWPortForwardItem.h"
#include "PWRelayListener.h"
#include "PWServerCheck.h"

#include <QString>

#include <memory>
#include <vector>

class PWSettings;
class PWWorkgroupBackend;

// The user's network profiles in priority order (position 0 first), the catch-all DefaultProfile, and
// the profile that is active now. Activating a profile points the relay listener at its server, starts
// the listener and switches the workgroup when the profile asks for it.
//
// Main thread only. The relay's connection threads never touch this object: they read the destination
// from the listener, which Activate sets as one (host, port) pair.
class PWPortForward {
public:
    // listener: the live instance's relay listener, not yet started; null for the settings dialog's
    // working copy, which only holds the list. workgroups: where workgroup switches go (null: the
    // program's backend, PWWorkgroupBackend::Global()).
    explicit PWPortForward(std::unique_ptr<PWRelayListener> listener, PWWorkgroupBackend *workgroups = nullptr);
    // Stops the listener (its connections end) before anything is destroyed.
    ~PWPortForward();
    PWPortForward(const PWPortForward &) = delete;
    PWPortForward &operator=(const PWPortForward &) = delete;

    // Appends profile and owns it; false (nothing added) for a null profile.
    bool Add(std::unique_ptr<PWPortForwardItem> profile);
    int Count() const { return int(Items.size()); }
    // The profile at index, or null when index is outside 0 .. Count() - 1.
    PWPortForwardItem *Item(int index) const;
    // Destroys the profile at index; false when index is outside 0 .. Count() - 1. When it was the
    // selected one, nothing is selected any more.
    bool Delete(int index);
    // Destroys every list profile (DefaultProfile stays); a selected list profile is deselected.
    void Clear();
    // Swap with the neighbour; false when there is none.
    bool MoveUp(int index);
    bool MoveDown(int index);
    // Copies other's DefaultProfile and list; the selection, listener and LastServerText stay.
    void Assign(const PWPortForward &other);

    // Activates the first list profile whose network holds externalAddress or internalAddress (both
    // tested at each profile) and whose Wi-Fi name, gateway and domain, where set, are those of facts,
    // else DefaultProfile when it is complete, else none. Profiles that set any of these three come
    // first: they name one network, where an address range is shared by many. An unreadable
    // profile IP or Mask, or an unusable mask, ends the search quietly; an unreadable address, or a
    // matched profile that fails to activate, ends it with the "ErrorParsing" log line. Throws what the
    // final Activate throws.
    bool AutoSelect(const QString &externalAddress, const QString &internalAddress, const PWSettings &settings,
                    const PWNetworkFacts &facts = PWNetworkFacts());
    // Activates Item(index); false with nothing changed when there is no such profile.
    bool SelectIndex(int index, const PWSettings &settings);
    // Makes profile (one of this list's, &DefaultProfile, or null) the active one, also when it already
    // was. With a profile: the listener gets (Server, Port) and listens on settings.Port, starts when
    // stopped, then the workgroup is switched when UseWorkgroup is set; true. With none: the
    // destination loses its host (its port stays), the listener listens on settings.Port and starts,
    // and GlobalProxySettings follows the settings ("Using Proxy server" is logged when a proxy is
    // used); false. A profile whose server is this machine at settings.Port is activated without a
    // destination, with a log line: the relay never feeds itself.
    // Throws PWActivationError when the listener does not start or a port is outside 1..65535; the
    // selection and the destination are set by then (an unusable server port leaves no destination).
    // A working copy has no listener: Activate only records the selection there.
    bool Activate(PWPortForwardItem *profile, const PWSettings &settings);
    // At a periodic check: when the listener's last start failed (port in use, no privilege), tries it
    // again. A failure is logged only when its reason changed, plus once that it is being retried;
    // the start that works logs the port.
    void KeepListening(const PWSettings &settings);
    // "Name [destination host]" of the active profile, or the empty text when none is active.
    QString SelectedServerText() const;

    // Reads DefaultProfile from "SMTP_Default" and appends the profiles of the other "SMTP_..." subkeys
    // in the order the store lists them (by number). Incomplete ones (written by hand without a name,
    // say) are kept, so that the user sees them and a save keeps them; they are never matched or
    // activated. The handle must have no key open.
    bool Load(TBRegistry &registry);
    // Replaces every "SMTP_..." subkey with "SMTP_Default" and "SMTP_0" .. "SMTP_<Count()-1>", as one
    // transaction of the store: false when a delete or write was refused, and then the stored list
    // stays as it was.
    bool Save(TBRegistry &registry) const;

    const PWPortForwardItem *Selected() const { return SelectedProfile; }
    // The server new connections go to, as the last activation set it; an empty host when none.
    PWServerTarget Destination() const;
    PWRelayListener *Listener() const { return RelayListener.get(); }
    // Where the relay gets the tokens of profiles that sign in with OAuth (see PWRelayCredentials); the
    // listener keeps it alive. A working copy without a listener ignores it.
    void SetCredentials(std::shared_ptr<PWRelayCredentials> credentials);
    // Why the listener failed to start at the last activation, as the user reads it; empty once it started.
    QString ListenError() const { return LastListenError; }

    PWPortForwardItem DefaultProfile;
    // The status update's memory of the last server text it announced; nothing here reads it.
    QString LastServerText;

private:
    PWPortForwardItem *FindNetwork(const QString &externalAddress, const QString &internalAddress,
                                   const PWNetworkFacts &facts, bool &unreadableAddress) const;
    static bool IsOwnListener(const QString &server, qint32 serverPort, qint32 listenPort);
    void PointListener(const QString &host, quint16 port, PWUpstreamSecurity security = PWUpstreamSecurity::Relay,
                       const PWPortForwardItem *profile = nullptr, const PWSettings *settings = nullptr,
                       const std::vector<const PWPortForwardItem *> &fallbacks = {});
    // Activate, with the profiles tried in turn when profile's server cannot be reached.
    bool ActivateWith(PWPortForwardItem *profile, const std::vector<const PWPortForwardItem *> &fallbacks,
                      const PWSettings &settings);
    // The list profiles after first that match one of the addresses too, in list order.
    std::vector<const PWPortForwardItem *> LaterMatches(const PWPortForwardItem *first, const QString &externalAddress,
                                                        const QString &internalAddress) const;
    void StartListener(const PWSettings &settings);
    void ActivateNone(const PWSettings &settings);

    std::unique_ptr<PWRelayListener> RelayListener;
    PWWorkgroupBackend *Workgroups;
    std::vector<std::unique_ptr<PWPortForwardItem>> Items;
    PWPortForwardItem *SelectedProfile = nullptr;
    // The pair last handed to the listener, for SelectedServerText and for keeping the port when no
    // profile is active.
    QString DestinationHost;
    quint16 DestinationPort = 0;
    PWUpstreamSecurity DestinationSecurity = PWUpstreamSecurity::Relay;
    QString LastListenError; // why the listener's last start failed; empty once it started
    bool RetrySaid = false;  // "tried again at every check" is in the log for this failure
};
