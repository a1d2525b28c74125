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

namespace {
// One relay thread and the connections it accepted. The connections go before the thread whose
// sockets they hold.
struct LaneRun {
    std::unique_ptr<PWRelayLane> Lane;
    PWRelayConnectionSet Connections;
};
} // namespace

// Everything of one run of the relay; made by Start, dropped by Stop.
struct PWRelayEngine::Session {
    std::vector<std::unique_ptr<LaneRun>> Lanes;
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
        for (const auto &run : Current->Lanes) {
            PWRelayLane &lane = *run->Lane;
            lane.RunHere([&] { lane.Context().Credentials = credentials.get(); });
        }
    }
    Credentials.swap(credentials);
}

void PWRelayEngine::SetListenPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(ControlLock);
    ListenPort = port;
}

std::size_t PWRelayEngine::OpenConnections() const {
    std::lock_guard<std::mutex> lock(ControlLock);
    std::size_t open = 0;
    if (Current)
        for (const auto &run : Current->Lanes)
            open += run->Connections.Size();
    return open;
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
    auto accepted = [this](PWRelayLane &lane, asio::ip::tcp::socket client, const asio::ip::tcp::endpoint &peer) {
        auto connection = std::make_shared<PWRelayConnection>(lane.Context(), std::move(client), CurrentDestination());
        lane.Context().Connections.Add(connection);
        connection->Start(peer);
    };
    auto session = std::make_unique<Session>();
    for (int lane = 0; lane < std::max(1, Options.Lanes); ++lane) {
        std::unique_ptr<PWRelaySplicer> splicer;
        if (Options.Splice)
            splicer = Options.MakeSplicer ? Options.MakeSplicer() : MakeSystemSplicer(Options.PipeSize);
        auto run = std::make_unique<LaneRun>();
        run->Lane = std::make_unique<PWRelayLane>(Handlers, run->Connections, std::move(splicer),
                                                  std::max(Options.CopyBufferSize, Options.PipeSize),
                                                  Options.ClientEndWait, accepted);
        run->Lane->Context().Owners = &Owners;
        run->Lane->Context().Credentials = Credentials.get();
        session->Lanes.push_back(std::move(run));
    }
    if (!Bind(*session, ListenPort, error))
        return false;
    for (const auto &run : session->Lanes)
        run->Lane->Start();
    Current = std::move(session);
    Running = true;
    return true;
}

// IPv4 on every address or the bind fails; IPv6 loopback too where the system allows: mail clients
// often try "localhost" as ::1 first. Each lane binds its own sockets on its thread while it runs, the
// later ones on the port the first one got; only when every lane has its sockets do they take them up.
// A refused mail port goes to the helper, which may bind it where this program may not.
bool PWRelayEngine::Bind(Session &session, uint16_t port, std::string &error) {
    const bool shared = session.Lanes.size() > 1;
    bool bound = true;
    uint16_t actual = port;
    std::error_code ec;
    for (const auto &run : session.Lanes) {
        PWRelayLane &lane = *run->Lane;
        lane.RunHere([&] {
            bound = lane.Listen({asio::ip::address_v4::any(), actual}, shared, actual, ec);
            if (bound) {
                std::error_code ignored; // IPv6 is where the system has it
                lane.Listen({asio::ip::address_v6::loopback(), actual}, shared, actual, ignored);
            }
        });
        if (!bound)
            break;
    }
    for (const auto &run : session.Lanes)
        run->Lane->RunHere([&] { run->Lane->Adopt(bound); });
    if (bound) {
        Bound = actual;
        return true;
    }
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
    // Every lane listens on the helper's sockets themselves: the system wakes each lane for a new
    // client, and one of them takes it.
    bool taken = true;
    for (std::size_t index = 0; index < session.Lanes.size(); ++index) {
        PWRelayLane &lane = *session.Lanes[index]->Lane;
        lane.RunHere([&] {
            for (const PWBindHelper::Socket &socket : sockets) {
                const int handle = index == 0 ? socket.Handle : PWRelaySystem::DuplicateDescriptor(socket.Handle);
                taken = lane.Take(handle, socket.IPv6, ec) && taken;
            }
        });
    }
    for (const auto &run : session.Lanes)
        run->Lane->RunHere([&] { run->Lane->Adopt(taken); });
    if (taken)
        Bound = PWBindHelper::MailPort;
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
    for (const auto &run : Current->Lanes)
        run->Lane->RunHere([&] {
            run->Lane->CloseListeners();
            for (const auto &connection : run->Connections.Snapshot())
                connection->Abort();
        });
    const auto deadline = std::chrono::steady_clock::now() + ShutdownWait;
    for (const auto &run : Current->Lanes)
        run->Connections.WaitUntilEmpty(std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())));
    for (const auto &run : Current->Lanes)
        run->Lane->Join();
    Current.reset();
    Running = false;
    Bound = 0;
    DropPortMark();
}

std::unique_ptr<PWRelayListener> MakeRelayListener(PWRelayServices services) {
    return std::make_unique<PWRelayEngine>(std::move(services));
}
