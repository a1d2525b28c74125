#pragma once
#include "PWUpstreamSecurity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PWRelayCredentials;

// One way to the mail: a profile's server as the relay reaches it, and the profile's name for the log.
struct PWRelayRoute {
    std::string Profile;
    std::string Host;
    uint16_t Port = 0;
    PWUpstreamSecurity Security = PWUpstreamSecurity::Relay;
    bool OAuth = false; // this program signs in to the server with the profile's OAuth token
};

// What the profile list needs of the relay listener. Plain C++: the relay engine has no Qt.
class PWRelayListener {
public:
    virtual ~PWRelayListener() = default;

    // Points new connections at host:port, reached as security says. All three change together under
    // one lock, so a connection never copies a mixed set. An empty host means no destination. Any
    // thread but the relay's own: a secure destination loads the system's trust store here.
    virtual void SetDestination(const std::string &host, uint16_t port, PWUpstreamSecurity security) = 0;
    void SetDestination(const std::string &host, uint16_t port) {
        SetDestination(host, port, PWUpstreamSecurity::Relay);
    }
    // Points new connections at routes[0] as SetDestination does; the later routes are tried in turn
    // when the first cannot be reached before its server has spoken. Listeners without fallbacks
    // take the first route only.
    virtual void SetRoutes(const std::vector<PWRelayRoute> &routes) {
        if (routes.empty())
            SetDestination(std::string(), 0);
        else
            SetDestination(routes.front().Host, routes.front().Port, routes.front().Security);
    }
    // Where routes that sign in with OAuth get their tokens; null: such routes are refused. Kept alive
    // by the listener for the connections that use it. Any thread but the relay's own.
    virtual void SetCredentials(std::shared_ptr<PWRelayCredentials> credentials) { (void)credentials; }
    // The port to listen on; takes effect at the next Start (rebinding when already running).
    // Port 0 picks a free port at the first start and keeps it afterwards.
    virtual void SetListenPort(uint16_t port) = 0;
    // Whether other users of this machine may send through the relay (they are refused by default).
    // Any thread; takes effect for the next connection.
    virtual void SetAllowOtherUsers(bool allow) = 0;
    // Starts listening; a no-op when already running on that port. While running on another port the
    // new port is bound first and the old one closed only then, so a failure keeps the old listener.
    // False with a reason the user can act on (for instance a refused bind below port 1024 and the
    // two ways out). Never throws.
    virtual bool Start(std::string &error) = 0;
    // Stops accepting, closes the open connections, waits at most 5000 ms for them to end.
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
    // The port actually listened on while running (the chosen one for port 0), else 0.
    virtual uint16_t BoundPort() const = 0;
    // Deliveries in progress as the relay counts them (never below 0). Any thread.
    virtual int ActiveConnections() const = 0;
};

// How one delivery ended, for the program's windows and balloons: the route that carried it (or the
// last one tried), and its line as the log has it.
struct PWDeliveryReport {
    std::string Host;
    uint16_t Port = 0;
    PWUpstreamSecurity Security = PWUpstreamSecurity::Relay;
    bool Reached = false;   // the server spoke
    bool Delivered = false; // the server took the message
    bool Failed = false;    // the server could not be reached, refused the mail, or the delivery was cut
    std::string Text;
};

// What the relay reports to the rest of the program. Every function may be called from the relay
// thread; the implementer of CycleIcons and SetIconIndex queues the change to the UI thread.
// Translate returns UTF-8 text, the empty text for an unknown key. Empty functions are skipped.
struct PWRelayServices {
    std::function<void(const std::string &line)> AddLog;
    std::function<std::string(const char *key)> Translate;
    // The English text of a message key, for what goes into an SMTP reply: plain ASCII on the wire,
    // whatever the user's language. Empty: Translate's text, with what is not ASCII replaced.
    std::function<std::string(const char *key)> English;
    std::function<void(bool on)> CycleIcons;
    std::function<void(int index)> SetIconIndex;
    // How a delivery ended; queue it to the thread that shows it.
    std::function<void(const PWDeliveryReport &report)> DeliveryEnded;
    // Runs work away from the relay thread (work that may wait on the system's user database); empty:
    // at once, on the calling thread.
    std::function<void(std::function<void()> work)> OffRelay;
    // The mail-port helper program (see PWBindHelper), asked when binding port 25 is refused; empty: none.
    std::string BindHelper;
};

// The real listener of the program: stopped, with no destination, listening port 25 once started.
std::unique_ptr<PWRelayListener> MakeRelayListener(PWRelayServices services);
