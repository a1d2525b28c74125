// The relay's sockets belong to the relay alone: a program this process starts while mail is being
// relayed (the port helper, a browser for sign-in, a file manager) inherits none of them, so none
// can hold the mail port or a delivery open after the program has let it go.
#include "RelayTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>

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

TEST(RelaySockets, NoneIsInheritedByAProgramStartedWhileRelaying) {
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
