// What clients, the log, the delivery counter and the tray animation see of each kind of connection.
#include "PWRelayEngine.h"
#include "RelayTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace RelayTestKit;

namespace {
using Lines = std::vector<std::string>;

// A client that has reached the server through the relay, kept open until Finish.
struct OpenDelivery {
    // The relay-side socket of a client. It is released in Finish.
    Fd Client;
    // Half-closes the client's sending side and then waits up to 10 s for the relay to end the
    // connection. It returns whether that end came before the socket is released.
    bool Finish() {
        ShutdownWrite(Client.Get());
        const bool ended = WaitForEnd(Client.Get(), 10s);
        Client.Reset();
        return ended;
    }
};

// The server greets with its name and then mirrors until the client ends.
TestServer::Behaviour NamedServer(const std::string &name) {
    // The name is captured by value. The behaviour greets with "220 <name>\r\n" on an accepted
    // connection and then echoes whatever arrives.
    return [name](Fd &connection) {
        SendAll(connection.Get(), "220 " + name + "\r\n");
        EchoBehaviour()(connection);
    };
}

// Reads exactly as many bytes as the expected greeting. A mismatch is recorded as a failure, but
// the delivery is still returned.
OpenDelivery Open(uint16_t port, const std::string &greeting) {
    OpenDelivery delivery{Connect("127.0.0.1", port)};
    EXPECT_EQ(ReadExactly(delivery.Client.Get(), greeting.size(), 10s), greeting);
    return delivery;
}
} // namespace

TEST(Delivery, ForeignPeerGetsExactlyTheRefusalLineAndIsLoggedOnce) {
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer server(NamedServer("mail"));
    relay.Engine.SetDestination("127.0.0.1", server.Port());

    Fd client = Connect("127.0.0.1", relay.Port, "127.0.0.2");
    if (!client.Valid())
        GTEST_SKIP() << "this system cannot bind a client to 127.0.0.2";
    bool eof = false;
    const std::string refusal = ReadAll(client.Get(), eof, 10s);
    EXPECT_EQ(refusal, std::string("Error! Connection Refused, Relaying denied.\r\n"));
    // The refusal is 45 bytes: 43 characters of text plus CR LF, with nothing before or after it.
    EXPECT_EQ(refusal.size(), 45u);
    EXPECT_TRUE(eof);
    ASSERT_TRUE(recorder.WaitForLines(1));
    // Waiting after the first line gives a duplicate log line time to appear before the exact
    // comparison.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.Lines(), Lines{"Un-allowed connection from 127.0.0.2"});
    EXPECT_TRUE(recorder.IconEvents().empty());
    EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
    // The refused client never causes a connection to the mail server.
    EXPECT_EQ(server.Accepted(), 0);
    // ActiveConnections counts deliveries, while OpenConnections counts sockets still open. The
    // refused socket must also be closed.
    EXPECT_TRUE(WaitUntil([&] { return relay.Engine.OpenConnections() == 0; }));
}

TEST(Delivery, RefusalLineArrivesEvenWhenTheForeignPeerTalksFirst) {
    Recorder recorder;
    RunningRelay relay(recorder);
    Fd client = Connect("127.0.0.1", relay.Port, "127.0.0.2");
    if (!client.Valid())
        GTEST_SKIP() << "this system cannot bind a client to 127.0.0.2";
    // The peer sends before reading, and the full 45-byte refusal must still arrive.
    ASSERT_TRUE(SendAll(client.Get(), "EHLO intruder\r\n"));
    EXPECT_EQ(ReadExactly(client.Get(), 45, 10s), "Error! Connection Refused, Relaying denied.\r\n");
}

TEST(Delivery, NoDestinationGetsTheTranslatedLineAndNothingIsLogged) {
    Recorder recorder;
    RunningRelay relay(recorder);
    // An empty host means no destination. The client gets the fixed line, and nothing is logged
    // and no icon event fires.
    relay.Engine.SetDestination("", 587);
    Fd client = Connect("127.0.0.1", relay.Port);
    bool eof = false;
    EXPECT_EQ(ReadAll(client.Get(), eof, 10s), "Portwend: No destination server selected, please configure.\r\n");
    EXPECT_TRUE(eof);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(recorder.Lines().empty());
    EXPECT_TRUE(recorder.IconEvents().empty());
    EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
}

// A bare close would read as a network fault in the client and as success in the log.
TEST(Delivery, RefusingDestinationGivesTheClientA421WithTheReason) {
    uint16_t closedPort = 0;
    // ClosedPort fills in a port where a connection is refused, as the expected reason shows.
    Fd closed = ClosedPort(closedPort);
    Recorder recorder;
    RunningRelay relay(recorder);
    relay.Engine.SetDestination("127.0.0.1", closedPort);
    Fd client = Connect("127.0.0.1", relay.Port);
    bool eof = false;
    const std::string reason =
        "The mail could not be handed to the server (127.0.0.1:" + std::to_string(closedPort) + "): connection refused";
    // The client's 421 line carries the same reason text as the second log line.
    EXPECT_EQ(ReadAll(client.Get(), eof, 10s), "421 4.4.1 " + reason + "\r\n");
    EXPECT_TRUE(eof);
    ASSERT_TRUE(recorder.WaitForLines(3));
    EXPECT_EQ(recorder.Lines(), (Lines{"Starting mail delivery", reason, "Ending mail delivery"}));
    EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
    // The failed delivery still starts and stops the animation once.
    EXPECT_EQ(recorder.IconEvents(), (Lines{"cycle on", "cycle off", "icon 0"}));
}

// Routes that cannot be reached before their server spoke (nothing listens; a TLS route whose port
// speaks plain SMTP) hand the client on; the one that answers carries the mail, and the client sees
// only its greeting.
TEST(Delivery, RouteThatCannotBeReachedHandsTheClientToTheNext) {
    uint16_t closedPort = 0;
    Fd closed = ClosedPort(closedPort);
    TestServer plain(NamedServer("plain"));
    TestServer backup(NamedServer("backup"));
    Recorder recorder;
    RunningRelay relay(recorder);
    // The routes are tried in order. Office refuses the connection, and Secure expects TLS where
    // the plain server speaks plain SMTP. Only Backup carries the mail.
    relay.Engine.SetRoutes({{"Office", "127.0.0.1", closedPort, PWUpstreamSecurity::Relay},
                            {"Secure", "127.0.0.1", plain.Port(), PWUpstreamSecurity::Tls},
                            {"Backup", "127.0.0.1", backup.Port(), PWUpstreamSecurity::Relay}});
    // Reading "220 backup" as the first bytes shows that the plain server's greeting never reached
    // the client.
    OpenDelivery delivery = Open(relay.Port, "220 backup\r\n");
    EXPECT_TRUE(delivery.Finish());
    ASSERT_TRUE(recorder.WaitForLines(6));
    const std::string office = "(Office, 127.0.0.1:" + std::to_string(closedPort) + ")";
    const std::string secure = "(Secure, 127.0.0.1:" + std::to_string(plain.Port()) + ")";
    EXPECT_EQ(recorder.Lines(),
              (Lines{"Starting mail delivery",
                     "The mail could not be handed to the server " + office + ": connection refused",
                     "Trying the next matching profile: Secure, 127.0.0.1:" + std::to_string(plain.Port()),
                     "No secure connection to the server " + secure +
                         ": the server speaks plain SMTP on this port: choose STARTTLS",
                     "Trying the next matching profile: Backup, 127.0.0.1:" + std::to_string(backup.Port()),
                     "Ending mail delivery"}));
    // Backup is reached by exactly one connection.
    EXPECT_EQ(backup.Accepted(), 1);
}

// The relay's own port on this machine, as an address or as a name resolved at connect: the client
// is told, the refusal logged, and no second connection ever reaches the relay.
TEST(Delivery, DestinationThatIsTheRelayItselfIsRefused) {
    // The client gets this line alone, while the log line adds ": host:port".
    const std::string told = "Refused: the server is Portwend's own listening port on this machine\r\n";
    for (const std::string host : {"127.0.0.1", "localhost", "127.0.0.5"}) {
        SCOPED_TRACE(host);
        Recorder recorder;
        RunningRelay relay(recorder);
        relay.Engine.SetDestination(host, relay.Port);
        Fd client = Connect("127.0.0.1", relay.Port);
        bool eof = false;
        EXPECT_EQ(ReadAll(client.Get(), eof, 10s), told);
        EXPECT_TRUE(eof);
        ASSERT_TRUE(recorder.WaitForLines(1));
        EXPECT_TRUE(WaitUntil([&] { return relay.Engine.OpenConnections() == 0; }));
        const Lines lines = recorder.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Refused: the server is Portwend's own listening port on this machine: " + host + ":" +
                                 std::to_string(relay.Port)),
                  1);
        EXPECT_EQ(recorder.CountLines("Starting mail delivery"), recorder.CountLines("Ending mail delivery"));
        // A relay that connected to itself would log a second "Starting mail delivery" for the
        // looped connection.
        EXPECT_LE(recorder.CountLines("Starting mail delivery"), 1u) << "no chain of relays";
        EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
    }
}

// After the server's end and its last reply, a client that neither closes nor sends is closed after
// the wait; one that keeps sending is not cut off meanwhile.
TEST(Delivery, ClientIgnoringTheServersEndIsClosedAfterABoundedWait) {
    Recorder recorder;
    PWRelayOptions options;
    // The relay waits this long for a client to end after the server has ended.
    options.ClientEndWait = 400ms;
    RunningRelay relay(recorder, options);
    // The server sends its last reply, half-closes, and then reads until the client ends.
    TestServer server([](Fd &connection) {
        SendAll(connection.Get(), "221 bye\r\n");
        ShutdownWrite(connection.Get());
        bool eof = false;
        ReadAll(connection.Get(), eof, 10s);
    });
    relay.Engine.SetDestination("127.0.0.1", server.Port());
    Fd quiet = Connect("127.0.0.1", relay.Port);
    Fd talking = Connect("127.0.0.1", relay.Port);
    for (Fd *client : {&quiet, &talking}) {
        bool eof = false;
        // The client gets the reply and then end of file, so the server's half-close is passed on.
        EXPECT_EQ(ReadAll(client->Get(), eof, 10s), "221 bye\r\n") << "the last reply is delivered";
        EXPECT_TRUE(eof);
    }
    // Six NOOPs at 100 ms intervals span 600 ms, longer than the 400 ms wait, and the talking
    // client must stay connected throughout.
    for (int i = 0; i < 6; ++i) { // 600 ms of talk, beyond one wait
        ASSERT_TRUE(SendAll(talking.Get(), "NOOP\r\n"));
        std::this_thread::sleep_for(100ms);
    }
    // The quiet client is closed first. The talking one follows once it stops sending.
    EXPECT_TRUE(WaitUntil([&] { return relay.Engine.OpenConnections() == 1; }, 5s)) << "the quiet one is closed";
    EXPECT_TRUE(WaitUntil([&] { return relay.Engine.OpenConnections() == 0; }, 5s)) << "then the other one";
    // Each client's delivery ends with its own end line.
    EXPECT_EQ(recorder.CountLines("Ending mail delivery"), 2u);
    EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
}

TEST(Delivery, TwoDeliveriesAnimateUntilTheLastOneEnds) {
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer server(NamedServer("mail"));
    relay.Engine.SetDestination("127.0.0.1", server.Port());

    OpenDelivery first = Open(relay.Port, "220 mail\r\n");
    OpenDelivery second = Open(relay.Port, "220 mail\r\n");
    EXPECT_EQ(relay.Engine.ActiveConnections(), 2);
    // Each delivery start adds one "cycle on".
    EXPECT_EQ(recorder.IconEvents(), (Lines{"cycle on", "cycle on"}));

    ASSERT_TRUE(first.Finish());
    // The three lines are two starts and the first end.
    ASSERT_TRUE(recorder.WaitForLines(3));
    EXPECT_EQ(relay.Engine.ActiveConnections(), 1);
    EXPECT_EQ(recorder.IconEvents(), (Lines{"cycle on", "cycle on"})) << "the animation goes on for the second";

    ASSERT_TRUE(second.Finish());
    ASSERT_TRUE(recorder.WaitForLines(4));
    EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
    // Only the last end stops the animation and resets the icon.
    EXPECT_EQ(recorder.IconEvents(), (Lines{"cycle on", "cycle on", "cycle off", "icon 0"}));
    EXPECT_EQ(recorder.Lines(), (Lines{"Starting mail delivery", "Starting mail delivery", "Ending mail delivery",
                                       "Ending mail delivery"}));
}

// An error lowers the counter once for the error and once for the end, never below 0: a delivery
// that fails while another runs stops the animation although the other one goes on.
TEST(Delivery, RelayErrorCountsDownTwiceButNeverBelowZero) {
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer steady(NamedServer("steady"));
    // Atomic because the failing server's behaviour reads it while the test sets it.
    std::atomic<bool> resetNow{false};
    TestServer failing([&](Fd &connection) {
        SendAll(connection.Get(), "220 failing\r\n");
        WaitUntil([&] { return resetNow.load(); });
        CloseWithReset(connection);
    });

    // Changing the destination between the two opens sends each delivery to its own server.
    relay.Engine.SetDestination("127.0.0.1", steady.Port());
    OpenDelivery running = Open(relay.Port, "220 steady\r\n");
    relay.Engine.SetDestination("127.0.0.1", failing.Port());
    OpenDelivery doomed = Open(relay.Port, "220 failing\r\n");
    EXPECT_EQ(relay.Engine.ActiveConnections(), 2);

    resetNow = true;
    EXPECT_TRUE(WaitForEnd(doomed.Client.Get(), 10s));
    ASSERT_TRUE(recorder.WaitForLines(4));
    // The reset lowers the counter twice, once for the error and once for the end: 2 goes to 1 and
    // then to 0. This stops the animation while `running` still goes on.
    EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
    EXPECT_EQ(recorder.IconEvents(), (Lines{"cycle on", "cycle on", "cycle off", "icon 0"}));

    ASSERT_TRUE(running.Finish());
    ASSERT_TRUE(recorder.WaitForLines(5));
    // Ending `running` leaves the counter at 0, not below it.
    EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
    const Lines lines = recorder.Lines();
    EXPECT_EQ(lines[2], "Mail delivery error: " + std::error_code(ECONNRESET, std::system_category()).message());
    EXPECT_EQ(lines[3], "Ending mail delivery");
    EXPECT_EQ(lines[4], "Ending mail delivery");
}

TEST(Delivery, DestinationChangeLeavesARunningDeliveryOnItsServer) {
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer office(NamedServer("office"));
    TestServer hotel(NamedServer("hotel"));
    relay.Engine.SetDestination("127.0.0.1", office.Port());
    OpenDelivery running = Open(relay.Port, "220 office\r\n");

    // A new destination applies only to new connections. The open delivery still echoes through
    // the office server.
    relay.Engine.SetDestination("127.0.0.1", hotel.Port());
    ASSERT_TRUE(SendAll(running.Client.Get(), "NOOP\r\n"));
    // Six bytes are the echoed "NOOP\r\n".
    EXPECT_EQ(ReadExactly(running.Client.Get(), 6, 10s), "NOOP\r\n");
    OpenDelivery next = Open(relay.Port, "220 hotel\r\n");
    EXPECT_EQ(office.Accepted(), 1);
    EXPECT_EQ(hotel.Accepted(), 1);
    EXPECT_TRUE(running.Finish());
    EXPECT_TRUE(next.Finish());
}

TEST(Delivery, DestinationByNameTriesEveryAddress) {
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer server(NamedServer("by name")); // on 127.0.0.1 only: a ::1 answer for localhost is refused
    relay.Engine.SetDestination("localhost", server.Port());
    OpenDelivery delivery = Open(relay.Port, "220 by name\r\n");
    EXPECT_TRUE(delivery.Finish());

    // A name that cannot be resolved gives the client a 421 4.4.3 line. The longer read wait
    // leaves room for the lookup.
    relay.Engine.SetDestination("name.invalid", server.Port());
    Fd client = Connect("127.0.0.1", relay.Port);
    bool eof = false;
    const std::string reason =
        "The mail could not be handed to the server (name.invalid:" + std::to_string(server.Port()) +
        "): the server's name was not found";
    EXPECT_EQ(ReadAll(client.Get(), eof, 20s), "421 4.4.3 " + reason + "\r\n");
    EXPECT_TRUE(eof);
    // The first delivery logs a start and an end. This one logs a start, the reason at index 3 and
    // its end at index 4.
    ASSERT_TRUE(recorder.WaitForLines(5));
    EXPECT_EQ(recorder.Lines()[3], reason);
    EXPECT_EQ(recorder.Lines()[4], "Ending mail delivery");
}

TEST(Delivery, ClientOnIpv6LoopbackIsThisMachine) {
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer server(NamedServer("mail"));
    relay.Engine.SetDestination("127.0.0.1", server.Port());
    // A client on the IPv6 loopback is served like a local one, not refused.
    Fd client = Connect("::1", relay.Port);
    if (!client.Valid())
        GTEST_SKIP() << "no IPv6 loopback here";
    // Ten bytes are exactly "220 mail\r\n".
    EXPECT_EQ(ReadExactly(client.Get(), 10, 10s), "220 mail\r\n");
}

// The handlers' layout for a failure nobody expected: the error line, the end, the error line again.
TEST(Delivery, UnexpectedFailureIsLoggedAroundTheEnd) {
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer server(NamedServer("mail"));
    relay.Engine.SetDestination("127.0.0.1", server.Port());
    // Translating the start message fails, so no "Starting mail delivery" line appears. The
    // client's connection still ends.
    recorder.FailNextTranslate("StartMailDeliv", "catalogue broke");

    Fd client = Connect("127.0.0.1", relay.Port);
    EXPECT_TRUE(WaitForEnd(client.Get(), 10s));
    ASSERT_TRUE(recorder.WaitForLines(3));
    EXPECT_EQ(recorder.Lines(), (Lines{"Mail delivery error: catalogue broke", "Ending mail delivery",
                                       "Mail delivery error: catalogue broke"}));
    EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
}

TEST(Delivery, BytesOfEveryValuePassUnchanged) {
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer server(EchoBehaviour());
    relay.Engine.SetDestination("127.0.0.1", server.Port());
    std::string every;
    // Every byte value from 0 to 255 in order.
    for (int value = 0; value < 256; ++value)
        every.push_back(static_cast<char>(value));
    // The explicit length keeps the embedded NUL and the text after it, which a C-string
    // constructor would cut off. Bare LF and CR check that line ends are not rewritten.
    every += std::string("line without an end\n\r\0tail", 27);
    std::string replyHash;
    ASSERT_TRUE(Exchange(relay.Port, every, replyHash));
    // Comparing SHA-256 hashes checks that the echoed bytes match the sent ones exactly.
    EXPECT_EQ(replyHash, Sha256(every));
}
