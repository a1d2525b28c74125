#pragma once
#include "PWPeerOwnerCheck.h"
#include "PWRelayHandlers.h"
#include "PWRelayListener.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class PWRelaySplicer;
struct PWRelayDestination;

struct PWRelayOptions {
    // Zero-copy transfer where the system has it; copying otherwise.
    bool Splice = true;
    // Bytes one direction may have in flight inside the relay (pipe or copy buffer).
    std::size_t PipeSize = 1024 * 1024;
    std::size_t CopyBufferSize = 256 * 1024;
    // How long a client may stay quiet after the server has ended before the relay closes it.
    std::chrono::milliseconds ClientEndWait{10000};
    // Makes the splicer in place of the system's (tests).
    std::function<std::unique_ptr<PWRelaySplicer>()> MakeSplicer;
    // Tells who owns a local peer in place of the kernel (tests).
    std::function<std::unique_ptr<PWPeerOwner>()> MakePeerOwner;
};

// The relay listener: standalone Asio on one thread of its own, listening on 0.0.0.0 and, where the
// system allows, [::1] on the same port. Every client from this machine (127.0.0.1, ::1) of this
// program's user (of any user, once allowed) is relayed byte for byte to the destination it copied
// when it was accepted; every other peer is refused.
// The public operations may be called from any thread but the relay's own.
class PWRelayEngine : public PWRelayListener {
public:
    explicit PWRelayEngine(PWRelayServices services, PWRelayOptions options = {});
    ~PWRelayEngine() override;

    using PWRelayListener::SetDestination;
    void SetDestination(const std::string &host, uint16_t port, PWUpstreamSecurity security) override;
    void SetRoutes(const std::vector<PWRelayRoute> &routes) override;
    void SetCredentials(std::shared_ptr<PWRelayCredentials> credentials) override;
    void SetListenPort(uint16_t port) override;
    void SetAllowOtherUsers(bool allow) override { Owners.SetAllowOtherUsers(allow); }
    bool Start(std::string &error) override;
    void Stop() override;
    bool IsRunning() const override { return Running; }
    uint16_t BoundPort() const override { return Bound; }
    int ActiveConnections() const override { return Handlers.ActiveConnections(); }

    // Connections accepted and not yet ended, refused ones included.
    std::size_t OpenConnections() const;

private:
    struct Session;
    bool StartSession(std::string &error);
    bool Bind(Session &session, uint16_t port, std::string &error);
    bool BindThroughHelper(Session &session, std::string &error);
    std::string BindFailure(uint16_t port, const std::error_code &ec, const std::string &grantee) const;
    std::shared_ptr<const PWRelayDestination> CurrentDestination() const;
    void MarkBoundPort();
    void DropPortMark();

    PWRelayHandlers Handlers;
    PWRelayOptions Options;
    PWPeerOwnerCheck Owners;

    mutable std::mutex DestinationLock;
    std::shared_ptr<const PWRelayDestination> Destination;

    mutable std::mutex ControlLock; // Start, Stop, the listening port, the credentials and the session
    uint16_t ListenPort;
    std::shared_ptr<PWRelayCredentials> Credentials; // outlives the session that points at it
    std::unique_ptr<Session> Current;
    std::atomic<bool> Running{false};
    std::atomic<uint16_t> Bound{0};
    int PortMark = -1; // marks Bound as a relay's port for other instances (see PWRelaySystem)
    uint16_t MarkedPort = 0;
};
