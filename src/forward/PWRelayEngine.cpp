#include "PWRelayEngine.h"

#include "PWBindHelper.h"
#include "PWRelayConnection.h"
#include "PWRelayConnectionSet.h"
#include "PWRelayDestination.h"
#include "PWRelayLane.h"
#include "PWRelaySplicer.h"
#include "PWRelaySystem.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace {
const uint16_t DefaultListenPort = 25;
const std::chrono::milliseconds ShutdownWait(5000);
const char GrantCommand[] = "sudo setcap cap_net_bind_service=+ep";
// Said when the catalogue has no text for the privilege message: the setting and the privilege by name.
const char PrivilegeCodes[] = "Port >= 1024 / CAP_NET_BIND_SERVICE:";
} // namespace

// Everything of one run of the relay; made by Start, dropped by Stop. The connections go before the
// relay thread whose sockets they hold.
struct PWRelayEngine::Session {
    std::unique_ptr<PWRelayLane> Lane;
    PWRelayConnectionSet Connections;
};

PWRelayEngine::PWRelayEngine(PWRelayServices services, PWRelayOptions options)
    : Handlers(std::move(services)), Options(std::move(options)),
      Owners(Options.MakePeerOwner ? Options.MakePeerOwner() : PWPeerOwner::System(), PWPeerOwner::ThisUser()),
      Destination(std::make_shared<const PWRelayDestination>(PWRelayDestination::Make("", 0))),
      ListenPort(DefaultListenPort) {}

PWRelayEngine::~PWRelayEngine() {
    Stop();
}

void PWRelayEngine::SetDestination(const std::string &host, uint16_t port, PWUpstreamSecurity security) {
    SetRoutes({{std::string(), host, port, security}});
}

// The chain is made from its end, so every route holds the ones after it.
void PWRelayEngine::SetRoutes(const std::vector<PWRelayRoute> &routes) {
    std::shared_ptr<const PWRelayDestination> chain;
    for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
        PWRelayDestination destination = PWRelayDestination::Make(route->Host, route->Port, route->Security);
        destination.Profile = route->Profile;
        destination.OAuth = route->OAuth;
        destination.Next = std::move(chain);
        chain = std::make_shared<const PWRelayDestination>(std::move(destination));
    }
    if (!chain)
        chain = std::make_shared<const PWRelayDestination>(PWRelayDestination::Make("", 0));
    std::lock_guard<std::mutex> lock(DestinationLock);
    Destination = std::move(chain);
}

std::shared_ptr<const PWRelayDestination> PWRelayEngine::CurrentDestination() const {
    std::lock_guard<std::mutex> lock(DestinationLock);
    return Destination;
}

// A running relay takes the new pointer on its own thread, so no connection reads it half set; the old
// one is released only after that.
void PWRelayEngine::SetCredentials(std::shared_ptr<PWRelayCredentials> credentials) {
    std::lock_guard<std::mutex> lock(ControlLock);
    if (Current) {
        PWRelayLane &lane = *Current->Lane;
        lane.RunHere([&] { lane.Context().Credentials = credentials.get(); });
    }
    Credentials.swap(credentials);
}

void PWRelayEngine::SetListenPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(ControlLock);
    ListenPort = port;
}

std::size_t PWRelayEngine::OpenConnections() const {
    std::lock_guard<std::mutex> lock(ControlLock);
    return Current ? Current->Connections.Size() : 0;
}

// While running on another port, the new port is bound first; only then are the old listening
// sockets closed, so a failure leaves the relay listening where it was. Open connections go on.
bool PWRelayEngine::Start(std::string &error) {
    std::lock_guard<std::mutex> lock(ControlLock);
    try {
        const bool started = !Current ? StartSession(error)
                                      : ListenPort == 0 || ListenPort == Bound || Bind(*Current, ListenPort, error);
        if (started)
            MarkBoundPort();
        return started;
    } catch (const std::exception &failure) {
        error = failure.what();
        return false;
    }
}

bool PWRelayEngine::StartSession(std::string &error) {
    PWRelaySystem::RaiseDescriptorLimit();
    std::unique_ptr<PWRelaySplicer> splicer;
    if (Options.Splice)
        splicer = Options.MakeSplicer ? Options.MakeSplicer() : MakeSystemSplicer(Options.PipeSize);
    auto accepted = [this](PWRelayLane &lane, asio::ip::tcp::socket client, const asio::ip::tcp::endpoint &peer) {
        auto connection = std::make_shared<PWRelayConnection>(lane.Context(), std::move(client), CurrentDestination());
        lane.Context().Connections.Add(connection);
        connection->Start(peer);
    };
    auto session = std::make_unique<Session>();
    session->Lane = std::make_unique<PWRelayLane>(Handlers, session->Connections, std::move(splicer),
                                                  std::max(Options.CopyBufferSize, Options.PipeSize),
                                                  Options.ClientEndWait, accepted);
    session->Lane->Context().Owners = &Owners;
    session->Lane->Context().Credentials = Credentials.get();
    if (!Bind(*session, ListenPort, error))
        return false;
    session->Lane->Start();
    Current = std::move(session);
    Running = true;
    return true;
}

// IPv4 on every address or the bind fails; IPv6 loopback too where the system allows: mail clients
// often try "localhost" as ::1 first. On the relay thread while it runs. A refused mail port goes to
// the helper, which may bind it where this program may not.
bool PWRelayEngine::Bind(Session &session, uint16_t port, std::string &error) {
    PWRelayLane &lane = *session.Lane;
    bool bound = false;
    std::error_code ec;
    lane.RunHere([&] {
        uint16_t actual = port;
        bound = lane.Listen({asio::ip::address_v4::any(), port}, actual, ec);
        if (bound)
            lane.Listen({asio::ip::address_v6::loopback(), actual}, actual, ec);
        lane.Adopt(bound);
        if (bound)
            Bound = actual;
    });
    if (bound)
        return true;
    if (ec == asio::error::access_denied && port == PWBindHelper::MailPort && !Handlers.BindHelper().empty())
        return BindThroughHelper(session, error);
    error = BindFailure(port, ec, PWRelaySystem::ProgramPath());
    return false;
}

// The helper runs on the calling thread; only taking its sockets over runs on the relay thread.
bool PWRelayEngine::BindThroughHelper(Session &session, std::string &error) {
    std::error_code ec;
    std::vector<PWBindHelper::Socket> sockets = PWBindHelper::Run(Handlers.BindHelper(), ec);
    if (sockets.empty()) {
        error = BindFailure(PWBindHelper::MailPort, ec, Handlers.BindHelper());
        return false;
    }
    PWRelayLane &lane = *session.Lane;
    bool taken = true;
    lane.RunHere([&] {
        for (const PWBindHelper::Socket &socket : sockets)
            taken = lane.Take(socket.Handle, socket.IPv6, ec) && taken;
        lane.Adopt(taken);
        if (taken)
            Bound = PWBindHelper::MailPort;
    });
    if (!taken)
        error = BindFailure(PWBindHelper::MailPort, ec, Handlers.BindHelper());
    return taken;
}

// grantee: the program that the privilege would make the bind work for.
std::string PWRelayEngine::BindFailure(uint16_t port, const std::error_code &ec, const std::string &grantee) const {
    if (ec == asio::error::address_in_use ||
        ec == std::errc::address_in_use) { // the usual case on a machine that runs a mail server itself
        std::string taken = Handlers.Translate("ListenPortInUse");
        if (const std::size_t at = taken.find("%1"); at != std::string::npos)
            return taken.replace(at, 2, std::to_string(port));
    }
    std::string text = "0.0.0.0:" + std::to_string(port) + ": " + ec.message();
    if (ec != asio::error::access_denied)
        return text;
    std::string advice = Handlers.Translate("ListenPortPrivileged");
    if (advice.empty())
        advice = PrivilegeCodes;
    return text + ". " + advice + " " + GrantCommand + (grantee.empty() ? "" : " " + grantee);
}

void PWRelayEngine::MarkBoundPort() {
    if (MarkedPort == Bound)
        return;
    DropPortMark();
    PortMark = PWRelaySystem::MarkRelayPort(Bound);
    MarkedPort = PortMark >= 0 ? Bound.load() : 0;
}

void PWRelayEngine::DropPortMark() {
    if (PortMark >= 0)
        PWRelaySystem::CloseDescriptor(PortMark);
    PortMark = -1;
    MarkedPort = 0;
}

// Stop accepting, close every connection, wait for them, then end the thread.
void PWRelayEngine::Stop() {
    std::lock_guard<std::mutex> lock(ControlLock);
    if (!Current)
        return;
    PWRelayLane &lane = *Current->Lane;
    lane.RunHere([&] {
        lane.CloseListeners();
        for (const auto &connection : Current->Connections.Snapshot())
            connection->Abort();
    });
    Current->Connections.WaitUntilEmpty(ShutdownWait);
    lane.Join();
    Current.reset();
    Running = false;
    Bound = 0;
    DropPortMark();
}

std::unique_ptr<PWRelayListener> MakeRelayListener(PWRelayServices services) {
    return std::make_unique<PWRelayEngine>(std::move(services));
}
