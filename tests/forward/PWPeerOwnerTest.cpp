// Only the program's own user sends through the relay: the kernel names the owner of a local peer, and
// a peer of another user (or of nobody the kernel can name) gets the refusal, unless the relay was
// opened to every local user.
#include "PWPeerOwner.h"
#include "PWRelayEngine.h"
#include "RelayTestKit.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <thread>

using namespace RelayTestKit;

namespace {
const std::string RefusalLine = "Error! Connection Refused, Relaying denied.\r\n";

class FixedOwner : public PWPeerOwner {
public:
    explicit FixedOwner(std::optional<uint32_t> uid) : Uid(uid) {}
    std::optional<uint32_t> Owner(const asio::ip::tcp::endpoint &, const asio::ip::tcp::endpoint &) const override {
        return Uid;
    }

private:
    std::optional<uint32_t> Uid;
};

asio::ip::tcp::endpoint EndpointOf(int fd, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (peer)
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length);
    else
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    asio::ip::tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), &address, length);
    endpoint.resize(length);
    return endpoint;
}
} // namespace

TEST(PeerOwner, KernelNamesThisProcessAsTheOwnerOfItsOwnLoopbackClient) {
    for (const std::string address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        uint16_t port = 0;
        Fd listener = Listen(address, port);
        if (!listener.Valid())
            continue; // no IPv6 loopback here
        Fd client = Connect(address, port);
        ASSERT_TRUE(client.Valid());
        // As the relay sees it: the accepted socket's own address, and the client as its peer.
        const asio::ip::tcp::endpoint server = EndpointOf(client.Get(), true);
        const asio::ip::tcp::endpoint peer = EndpointOf(client.Get(), false);
        EXPECT_EQ(PWPeerOwner::System()->Owner(server, peer), PWPeerOwner::ThisUser());
        // A socket that does not exist has no owner.
        const asio::ip::tcp::endpoint nobody(peer.address(), uint16_t(peer.port() == 1 ? 2 : 1));
        EXPECT_EQ(PWPeerOwner::System()->Owner(server, nobody), std::nullopt);
    }
}

// The system source keeps its kernel socket between lookups: each lookup must still get its own
// answer, whether the one before found a socket or not, on the relay thread and on any other.
TEST(PeerOwner, LookupsInARowEachGetTheirOwnAnswerOnEveryThread) {
    uint16_t port = 0;
    Fd listener = Listen("127.0.0.1", port);
    ASSERT_TRUE(listener.Valid());
    Fd client = Connect("127.0.0.1", port);
    ASSERT_TRUE(client.Valid());
    const asio::ip::tcp::endpoint server = EndpointOf(client.Get(), true);
    const asio::ip::tcp::endpoint peer = EndpointOf(client.Get(), false);
    const asio::ip::tcp::endpoint nobody(peer.address(), uint16_t(peer.port() == 1 ? 2 : 1));
    const auto owners = PWPeerOwner::System();
    auto lookUpInTurn = [&](int &wrong) {
        for (int i = 0; i < 200; ++i) {
            const bool real = i % 3 != 0;
            const std::optional<uint32_t> owner = owners->Owner(server, real ? peer : nobody);
            wrong += (real ? owner != PWPeerOwner::ThisUser() : owner.has_value()) ? 1 : 0;
        }
    };
    int wrongHere = 0, wrongThere = 0;
    std::thread other([&] { lookUpInTurn(wrongThere); });
    lookUpInTurn(wrongHere);
    other.join();
    EXPECT_EQ(wrongHere, 0);
    EXPECT_EQ(wrongThere, 0);
}

TEST(PeerOwner, AnotherUsersClientIsRefusedAndNamedUnlessOthersAreAllowed) {
    const uint32_t other = PWPeerOwner::ThisUser() == 65534 ? 0 : 65534;
    const std::string name = PWPeerOwner::UserName(other);
    struct Case {
        const char *What;
        std::optional<uint32_t> Owner;
        bool AllowOthers;
        std::string Logged; // empty: relayed
    };
    const std::vector<Case> cases{
        {"another user", other, false,
         "Refused a connection from user" + (name.empty() ? "" : " " + name) + " (uid " + std::to_string(other) + ")"},
        {"an owner the kernel cannot tell", std::nullopt, false,
         "Refused a local connection whose user the system could not tell"},
        {"another user, others allowed", other, true, ""},
        {"this user", PWPeerOwner::ThisUser(), false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        Recorder recorder;
        PWRelayOptions options;
        options.MakePeerOwner = [&] { return std::make_unique<FixedOwner>(c.Owner); };
        RunningRelay relay(recorder, options);
        relay.Engine.SetAllowOtherUsers(c.AllowOthers);
        TestServer server([](Fd &connection) { SendAll(connection.Get(), "220 mail\r\n"); });
        relay.Engine.SetDestination("127.0.0.1", server.Port());

        Fd client = Connect("127.0.0.1", relay.Port);
        bool eof = false;
        const std::string received = ReadAll(client.Get(), eof, 10s);
        ASSERT_TRUE(recorder.WaitForLines(1));
        if (c.Logged.empty()) {
            EXPECT_EQ(received, "220 mail\r\n");
            EXPECT_EQ(recorder.Lines().front(), "Starting mail delivery");
            continue;
        }
        EXPECT_EQ(received, RefusalLine);
        EXPECT_EQ(recorder.Lines(), std::vector<std::string>{c.Logged});
        EXPECT_EQ(server.Accepted(), 0);
        EXPECT_TRUE(recorder.IconEvents().empty());
    }
}
