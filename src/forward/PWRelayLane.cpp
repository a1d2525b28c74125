/*
 * Runs the relay's io_context on a thread of its own. Listen and Take stage acceptors in Bound,
 * and Adopt either closes them or puts them in place of the current Listeners and starts
 * accepting, recording the first one's port in the shared context. Each accepted client goes to
 * the Accepted callback along with this lane. RunHere carries work from other threads onto the
 * lane's thread and waits for it.
 */
#include "PWRelayLane.h"

#include "PWRelaySystem.h"

#include <asio/post.hpp>

#include <exception>
#include <future>
#include <utility>

PWRelayLane::PWRelayLane(PWRelayHandlers &handlers, PWRelayConnectionSet &connections,
                         std::unique_ptr<PWRelaySplicer> splicer, std::size_t bufferSize,
                         std::chrono::milliseconds clientEndWait, NewClient accepted)
    : Splicer(std::move(splicer)), Buffers(bufferSize),
      Resolver(Io), Shared{Io, handlers, connections, Resolver, Buffers, Splicer.get(), clientEndWait},
      Accepted(std::move(accepted)) {}

PWRelayLane::~PWRelayLane() {
    Join();
}

bool PWRelayLane::Listen(const asio::ip::tcp::endpoint &at, bool sharedPort, uint16_t &port, std::error_code &ec) {
    auto listener = std::make_shared<PWRelayAcceptor>(
        Io, [this](asio::ip::tcp::socket client, const asio::ip::tcp::endpoint &peer) {
            Accepted(*this, std::move(client), peer);
        });
    if (!listener->Listen(at, sharedPort, ec))
        return false;
    port = listener->Port();
    Bound.push_back(std::move(listener));
    return true;
}

bool PWRelayLane::Take(int handle, bool ipv6, std::error_code &ec) {
    auto listener = std::make_shared<PWRelayAcceptor>(
        Io, [this](asio::ip::tcp::socket client, const asio::ip::tcp::endpoint &peer) {
            Accepted(*this, std::move(client), peer);
        });
    if (!listener->Take(ipv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), handle, ec))
        return false;
    Bound.push_back(std::move(listener));
    return true;
}

void PWRelayLane::Adopt(bool keepNew) {
    if (!keepNew) {
        for (const auto &listener : Bound)
            listener->Close();
        Bound.clear();
        return;
    }
    // Bound is cleared after the move, so the next Listen or Take starts from an empty stage.
    CloseListeners();
    Listeners = std::move(Bound);
    Bound.clear();
    for (const auto &listener : Listeners)
        listener->Start();
    Shared.ListenPort = Listeners.empty() ? 0 : Listeners.front()->Port();
}

void PWRelayLane::CloseListeners() {
    for (const auto &listener : Listeners)
        listener->Close();
    Listeners.clear();
    Shared.ListenPort = 0;
}

void PWRelayLane::RunHere(const std::function<void()> &work) {
    if (!Thread.joinable())
        return work();
    std::promise<void> done;
    // The lambda takes work and done by reference, which stays valid because this call blocks on
    // the future; an exception thrown by work is rethrown here by get.
    asio::post(Io, [&] {
        try {
            work();
        } catch (...) {
            done.set_exception(std::current_exception());
            return;
        }
        done.set_value();
    });
    done.get_future().get();
}

void PWRelayLane::Start() {
    // The work guard keeps Io.run from returning while no handler is pending; Join drops it and
    // then stops the context.
    Work.emplace(Io.get_executor());
    Thread = std::thread([this] { Run(); });
}

void PWRelayLane::Join() {
    if (!Thread.joinable())
        return;
    Work.reset();
    Io.stop();
    Thread.join();
}

void PWRelayLane::Run() {
    PWRelaySystem::IgnoreBrokenPipes();
    // An exception from a handler leaves run, and the loop calls it again; only a normal return,
    // as after Io.stop, ends the thread.
    for (;;) {
        try {
            Io.run();
            return;
        } catch (const std::exception &) {
            // A connection's failures are its own; the relay goes on for the others.
        }
    }
}
