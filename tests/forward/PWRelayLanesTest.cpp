// A relay of two lanes: each lane has its own thread and listening sockets on the one port, the system
// spreads the clients over them, and every client is carried whole. A new port is taken up by both
// lanes together, and a stop gives every descriptor back.
#include "RelayTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

using namespace RelayTestKit;

namespace {
// Listening IPv4 sockets on port, as the system lists them.
int ListenersOn(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    int count = 0;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
            ++count;
    }
    return count;
}

// Exchanges from several clients at once through port; the number that came back wrong or not at all.
int WrongExchanges(uint16_t port) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < 16; ++client)
        clients.emplace_back([&, client] {
            std::mt19937 random(static_cast<uint32_t>(client));
            for (int round = 0; round < 8; ++round) {
                const std::string payload = RandomBytes(random() % (64 * 1024), random());
                std::string replyHash;
                if (!Exchange(port, payload, replyHash) || replyHash != Sha256(payload))
                    ++wrong;
            }
        });
    for (std::thread &thread : clients)
        thread.join();
    return wrong;
}
} // namespace

TEST(Lanes, TwoLanesShareThePortCarryEveryClientAndMoveTogether) {
    const int baseline = OpenDescriptors();
    Recorder recorder;
    {
        PWRelayOptions options;
        options.Lanes = 2;
        RunningRelay relay(recorder, options);
        TestServer server(EchoBehaviour(), 128);
        relay.Engine.SetDestination("127.0.0.1", server.Port());
        EXPECT_EQ(ListenersOn(relay.Port), 2);
        EXPECT_EQ(WrongExchanges(relay.Port), 0);

        uint16_t next = 0;
        Listen("127.0.0.1", next); // a port free a moment ago
        relay.Engine.SetListenPort(next);
        std::string error;
        ASSERT_TRUE(relay.Engine.Start(error)) << error;
        EXPECT_EQ(ListenersOn(next), 2);
        EXPECT_EQ(ListenersOn(relay.Port), 0) << "both lanes let the old port go";
        EXPECT_EQ(WrongExchanges(next), 0);
        EXPECT_TRUE(WaitUntil([&] { return relay.Engine.OpenConnections() == 0; }));
        EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
        EXPECT_EQ(recorder.CountLines("Starting mail delivery"), 2u * 16 * 8);
    }
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == baseline; })) << OpenDescriptors() << " vs " << baseline;
}
