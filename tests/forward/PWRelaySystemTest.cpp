// What the relay asks of the system. Its sockets belong to the relay alone: a program this process
// starts while mail is being relayed (the port helper, a browser for sign-in, a file manager) inherits
// none of them, so none can hold the mail port or a delivery open after the program has let it go.
// And a relay's port mark is seen exactly while it is held, question after question, on every thread.
#include "PWRelaySystem.h"
#include "RelayTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using namespace RelayTestKit;

namespace {
// Sockets a program started now would inherit; -1 when none could be started.
int SocketsAChildInherits() {
    FILE *child = ::popen("find /proc/self/fd/ -lname 'socket:*' 2>/dev/null | wc -l", "r");
    if (!child)
        return -1;
    int count = -1;
    if (std::fscanf(child, "%d", &count) != 1)
        count = -1;
    ::pclose(child);
    return count;
}
} // namespace

TEST(RelaySystem, NoSocketIsInheritedByAProgramStartedWhileRelaying) {
    const int before = SocketsAChildInherits();
    ASSERT_GE(before, 0);
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer server([](Fd &connection) {
        SendAll(connection.Get(), "220 mail\r\n");
        WaitForEnd(connection.Get(), 10s);
    });
    relay.Engine.SetDestination("127.0.0.1", server.Port());
    Fd client = Connect("127.0.0.1", relay.Port);
    ASSERT_EQ(ReadExactly(client.Get(), 10), "220 mail\r\n");
    // Listening sockets, the accepted client, the connection to the server, the owner lookup's socket.
    EXPECT_EQ(SocketsAChildInherits(), before);
}

TEST(RelaySystem, PortMarkIsSeenExactlyWhileItIsHeld) {
    // Ports held by TCP sockets of this test, so that no relay running meanwhile can mark them.
    uint16_t marked = 0, unmarked = 0;
    Fd holdMarked = Listen("127.0.0.1", marked);
    Fd holdUnmarked = Listen("127.0.0.1", unmarked);
    ASSERT_TRUE(holdMarked.Valid() && holdUnmarked.Valid());
    const int mark = PWRelaySystem::MarkRelayPort(marked);
    ASSERT_GE(mark, 0);
    auto askInTurn = [&](int &wrong) {
        for (int i = 0; i < 50; ++i)
            wrong += (PWRelaySystem::IsRelayPort(marked) ? 0 : 1) + (PWRelaySystem::IsRelayPort(unmarked) ? 1 : 0);
    };
    int wrongHere = 0, wrongThere = 0;
    std::thread other([&] { askInTurn(wrongThere); });
    askInTurn(wrongHere);
    other.join();
    EXPECT_EQ(wrongHere, 0);
    EXPECT_EQ(wrongThere, 0);
    EXPECT_EQ(PWRelaySystem::MarkRelayPort(marked), -1) << "a held mark cannot be made twice";
    PWRelaySystem::CloseDescriptor(mark);
    EXPECT_FALSE(PWRelaySystem::IsRelayPort(marked)) << "a dropped mark is gone at once";
    const int again = PWRelaySystem::MarkRelayPort(marked);
    EXPECT_GE(again, 0);
    EXPECT_TRUE(PWRelaySystem::IsRelayPort(marked));
    PWRelaySystem::CloseDescriptor(again);
}
