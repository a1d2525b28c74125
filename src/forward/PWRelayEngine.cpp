#include "PWRelayEngine.h"

#include "PWRelayAcceptor.h"
#include "PWRelayBufferStock.h"
#include "PWRelayConnection.h"
#include "PWRelayConnectionSet.h"
#include "PWRelayContext.h"
#include "PWRelayDestination.h"
#include "PWRelayResolver.h"
#include "PWRelaySplicer.h"
#include "PWRelaySystem.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {
const uint16_t DefaultListenPort = 25;
const std::chrono::milliseconds ShutdownWait(5000);
const char GrantCommand[] = "setcap cap_net_bind_service=+ep";
// Said when the catalogue has no text for the privilege message: the setting and the privilege by name.
const char PrivilegeCodes[] = "Port >= 1024 / CAP_NET_BIND_SERVICE:";
} // namespace

// Everything of one run of the relay thread; made by Start, dropped by Stop.
struct PWRelayEngine::Session {
    Session(PWRelayHandlers &handlers, PWRelaySplicer *splicer, std::size_t bufferSize)
        : Buffers(bufferSize), Resolver(Io), Context{Io, handlers, Connections, Resolver, Buffers, splicer} {}

    asio::io_context Io{ASIO_CONCURRENCY_HINT_UNSAFE_IO};
    PWRelayBufferStock Buffers;
    PWRelayResolver Resolver;
    PWRelayConnectionSet Connections;
    PWRelayContext Context;
    std::vector<std::shared_ptr<PWRelayAcceptor>> Acceptors;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    std::thread Thread;

    void Run() {
        PWRelaySystem::IgnoreBrokenPipes();
        for (;;) {
            try {
                Io.run();
                return;
            } catch (const std::exception &) {
                // A connection's failures are its own; the relay goes on for the others.
            }
        }
    }
};

PWRelayEngine::PWRelayEngine(PWRelayServices services, PWRelayOptions options)
    : Handlers(std::move(services)), Options(std::move(options)),
      Destination(std::make_shared<const PWRelayDestination>(PWRelayDestination::Make("", 0))),
      ListenPort(DefaultListenPort) {
    if (Options.Splice)
        Splicer =
            Options.Splicer ? Options.Splicer : std::shared_ptr<PWRelaySplicer>(MakeSystemSplicer(Options.PipeSize));
}

PWRelayEngine::~PWRelayEngine() {
    Stop();
}

void PWRelayEngine::SetDestination(const std::string &host, uint16_t port) {
    auto destination = std::make_shared<const PWRelayDestination>(PWRelayDestination::Make(host, port));
    std::lock_guard<std::mutex> lock(DestinationLock);
    Destination = std::move(destination);
}

std::shared_ptr<const PWRelayDestination> PWRelayEngine::CurrentDestination() const {
    std::lock_guard<std::mutex> lock(DestinationLock);
    return Destination;
}

void PWRelayEngine::SetListenPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(ControlLock);
    ListenPort = port;
}

std::size_t PWRelayEngine::OpenConnections() const {
    std::lock_guard<std::mutex> lock(ControlLock);
    return Current ? Current->Connections.Size() : 0;
}

bool PWRelayEngine::Start(std::string &error) {
    std::lock_guard<std::mutex> lock(ControlLock);
    try {
        return Current ? Rebind(error) : StartSession(error);
    } catch (const std::exception &failure) {
        error = failure.what();
        return false;
    }
}

bool PWRelayEngine::StartSession(std::string &error) {
    PWRelaySystem::RaiseDescriptorLimit();
    const std::size_t bufferSize = std::max(Options.CopyBufferSize, Options.PipeSize);
    auto session = std::make_unique<Session>(Handlers, Splicer.get(), bufferSize);
    if (!Bind(*session, ListenPort, error))
        return false;
    for (const auto &acceptor : session->Acceptors)
        acceptor->Start();
    session->Work.emplace(session->Io.get_executor());
    session->Thread = std::thread([raw = session.get()] { raw->Run(); });
    Current = std::move(session);
    Running = true;
    return true;
}

// The new port is bound first; only then are the old listening sockets closed, so a failure leaves
// the relay listening where it was. Open connections are not touched.
bool PWRelayEngine::Rebind(std::string &error) {
    if (ListenPort == 0 || ListenPort == Bound)
        return true;
    Session &session = *Current;
    std::promise<bool> done;
    asio::post(session.Io, [&] {
        std::vector<std::shared_ptr<PWRelayAcceptor>> old = std::move(session.Acceptors);
        session.Acceptors.clear();
        bool bound = false;
        try {
            bound = Bind(session, ListenPort, error);
        } catch (const std::exception &failure) {
            error = failure.what();
        }
        if (!bound) {
            session.Acceptors = std::move(old);
            return done.set_value(false);
        }
        for (const auto &acceptor : old)
            acceptor->Close();
        for (const auto &acceptor : session.Acceptors)
            acceptor->Start();
        done.set_value(true);
    });
    return done.get_future().get();
}

bool PWRelayEngine::Bind(Session &session, uint16_t port, std::string &error) {
    auto accepted = [this, raw = &session](asio::ip::tcp::socket client, const asio::ip::tcp::endpoint &peer) {
        auto connection = std::make_shared<PWRelayConnection>(raw->Context, std::move(client), CurrentDestination());
        raw->Connections.Add(connection);
        connection->Start(peer);
    };
    auto any = std::make_shared<PWRelayAcceptor>(session.Io, accepted);
    std::error_code ec;
    if (!any->Listen(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), ec)) {
        error = BindFailure(port, ec);
        return false;
    }
    const uint16_t actual = any->Port();
    session.Acceptors.push_back(any);
    // Mail clients often try "localhost" as ::1 first. Where the system has no IPv6 loopback, or
    // something else holds the port there, IPv4 alone serves.
    auto loopback6 = std::make_shared<PWRelayAcceptor>(session.Io, accepted);
    if (loopback6->Listen(asio::ip::tcp::endpoint(asio::ip::address_v6::loopback(), actual), ec))
        session.Acceptors.push_back(loopback6);
    Bound = actual;
    return true;
}

std::string PWRelayEngine::BindFailure(uint16_t port, const std::error_code &ec) const {
    std::string text = "0.0.0.0:" + std::to_string(port) + ": " + ec.message();
    if (ec != asio::error::access_denied)
        return text;
    std::string advice = Handlers.Translate("ListenPortPrivileged");
    if (advice.empty())
        advice = PrivilegeCodes;
    std::string program = PWRelaySystem::ProgramPath();
    return text + ". " + advice + " " + GrantCommand + (program.empty() ? "" : " " + program);
}

void PWRelayEngine::Stop() {
    std::lock_guard<std::mutex> lock(ControlLock);
    if (!Current)
        return;
    Session &session = *Current;
    std::promise<void> closed;
    asio::post(session.Io, [&] {
        for (const auto &acceptor : session.Acceptors)
            acceptor->Close();
        for (const auto &connection : session.Connections.Snapshot())
            connection->Abort();
        closed.set_value();
    });
    closed.get_future().wait();
    session.Connections.WaitUntilEmpty(ShutdownWait);
    session.Work.reset();
    session.Io.stop();
    session.Thread.join();
    Current.reset();
    Running = false;
    Bound = 0;
}

std::unique_ptr<PWRelayListener> MakeRelayListener(PWRelayServices services) {
    return std::make_unique<PWRelayEngine>(std::move(services));
}
