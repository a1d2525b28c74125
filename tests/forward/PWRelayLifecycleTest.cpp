// Starting, rebinding and stopping the relay, and what it does when the system runs short.
#include "PWRelayEngine.h"
#include "RelayTestKit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace RelayTestKit;

namespace {
// The Fd that ClosedPort returns is dropped at once; only the port number it wrote is kept.
uint16_t FreePort() {
    uint16_t port = 0;
    ClosedPort(port);
    return port;
}

// True only when the connect succeeds and exactly greeting.size() bytes, read within 10 s, equal
// the greeting.
bool Reaches(uint16_t port, const std::string &greeting) {
    Fd client = Connect("127.0.0.1", port);
    return client.Valid() && ReadExactly(client.Get(), greeting.size(), 10s) == greeting;
}

// Each accepted connection gets the 11-byte "220 ready\r\n" and is then held until the peer ends
// it or 30 s pass.
TestServer::Behaviour Greeter() {
    return [](Fd &connection) {
        SendAll(connection.Get(), "220 ready\r\n");
        WaitForEnd(connection.Get(), 30s);
    };
}

// User plus system time of the whole process; e.g. 1 s 500000 µs user and 0 s 250000 µs system
// give 1.75.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

TEST(Lifecycle, StartWhileRunningChangesNothing) {
    Recorder recorder;
    RunningRelay relay(recorder);
    std::string error;
    // A second Start on a running relay must report success and keep the port it already has.
    EXPECT_TRUE(relay.Engine.Start(error));
    EXPECT_TRUE(relay.Engine.IsRunning());
    EXPECT_EQ(relay.Engine.BoundPort(), relay.Port);
}

TEST(Lifecycle, StartRaisesTheDescriptorLimitToTheHardLimit) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit original = limit;
    // With a hard limit below 64, half of it would leave too few descriptors to run the relay.
    if (limit.rlim_max < 64)
        GTEST_SKIP() << "hard descriptor limit too small to lower the soft one";
    // The soft limit is set to half the hard one so that a raise can be seen; e.g. hard 4096 gives
    // soft 2048 before the relay starts, and 4096 is expected after.
    limit.rlim_cur = limit.rlim_max / 2;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    Recorder recorder;
    RunningRelay relay(recorder);
    getrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
    // Restoring the limit keeps the lowered value from reaching the tests that follow.
    setrlimit(RLIMIT_NOFILE, &original);
}

TEST(Lifecycle, NewPortIsBoundBeforeTheOldOneCloses) {
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer server(Greeter());
    relay.Engine.SetDestination("127.0.0.1", server.Port());
    // This connection through the old port is made before the rebind and is used again at the end.
    Fd open = Connect("127.0.0.1", relay.Port);
    ASSERT_EQ(ReadExactly(open.Get(), 11, 10s), "220 ready\r\n");

    uint16_t takenPort = 0;
    // taken keeps listening on that port for the rest of the test, so the rebind below must fail.
    Fd taken = Listen("127.0.0.1", takenPort);
    relay.Engine.SetListenPort(takenPort);
    std::string error;
    EXPECT_FALSE(relay.Engine.Start(error));
    EXPECT_NE(error.find(std::to_string(takenPort)), std::string::npos) << error;
    EXPECT_NE(error.find("is used by another program"), std::string::npos) << error;
    // After the failed Start the relay still runs on its old port and still reaches the
    // destination.
    EXPECT_TRUE(relay.Engine.IsRunning());
    EXPECT_EQ(relay.Engine.BoundPort(), relay.Port);
    EXPECT_TRUE(Reaches(relay.Port, "220 ready\r\n")) << "a failed rebind keeps the old listener";

    const uint16_t next = FreePort();
    relay.Engine.SetListenPort(next);
    ASSERT_TRUE(relay.Engine.Start(error)) << error;
    EXPECT_EQ(relay.Engine.BoundPort(), next);
    EXPECT_TRUE(Reaches(next, "220 ready\r\n"));
    // Once the rebind succeeds, the old port refuses connects.
    EXPECT_FALSE(Connect("127.0.0.1", relay.Port).Valid()) << "the old port is closed";
    // The earlier connection still works: its NOOP is relayed, and after the half-close the far
    // end closes within 10 s.
    ASSERT_TRUE(SendAll(open.Get(), "NOOP\r\n"));
    ShutdownWrite(open.Get());
    EXPECT_TRUE(WaitForEnd(open.Get(), 10s)) << "a delivery through the old port goes on to its end";
}

// Another program on the port is what users meet most (a local mail server): said in plain words.
TEST(Lifecycle, PortTakenAtStartFailsSayingWhatToDo) {
    uint16_t takenPort = 0;
    Fd taken = Listen("0.0.0.0", takenPort);
    Recorder recorder;
    PWRelayEngine engine(recorder.Services());
    engine.SetListenPort(takenPort);
    std::string error;
    EXPECT_FALSE(engine.Start(error));
    EXPECT_FALSE(engine.IsRunning());
    // The whole message is compared, so any change to its wording must change this test too.
    EXPECT_EQ(error, "Port " + std::to_string(takenPort) +
                         " is used by another program (a local mail server?). Stop it, or choose another port in "
                         "Settings.");
}

// Run in a child process that gave up root, so the bind below 1024 is refused.
TEST(Lifecycle, PrivilegedPortRefusalNamesBothWaysOut) {
    std::ifstream unprivileged("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstUnprivileged = 1024;
    unprivileged >> firstUnprivileged;
    // Where unprivileged binds start at 25 or lower, the child's bind would succeed and there is
    // nothing to test.
    if (firstUnprivileged <= 25)
        GTEST_SKIP() << "this system lets anyone bind port 25";
    struct Row {
        const char *Name;
        bool Catalogued;
    };
    for (const Row row : {Row{"catalogue has the text", true}, Row{"catalogue lacks the text", false}}) {
        SCOPED_TRACE(row.Name);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        // The fork keeps the dropped privileges out of the test process; the child reports back
        // through its exit code and the pipe.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            // A root child switches its group first and its user second, because after setuid it
            // could no longer change its group; exit 2 marks a failed switch.
            if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            Recorder recorder;
            // Forget removes the catalogue text, so in this row the error is expected to carry the
            // fallback advice checked below.
            if (!row.Catalogued)
                recorder.Forget("ListenPortPrivileged");
            PWRelayEngine engine(recorder.Services());
            engine.SetListenPort(25);
            std::string error;
            const bool started = engine.Start(error);
            const ssize_t written = write(pipeEnds[1], error.data(), error.size());
            // Exit 3 means the bind worked, 4 that the error could not be written, and 0 that the
            // text is in the pipe.
            _exit(started ? 3 : written >= 0 ? 0 : 4);
        }
        // The parent closes its write end so that the read below sees end of file once the child
        // has exited.
        close(pipeEnds[1]);
        Fd reader(pipeEnds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        std::string error(4096, '\0');
        // At most 4096 bytes are read; a failed read returns -1, which std::max turns into an
        // empty string.
        error.resize(static_cast<std::size_t>(std::max<ssize_t>(0, read(reader.Get(), error.data(), error.size()))));
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            GTEST_SKIP() << "this process may bind port 25 without root";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // rfind at position 0 checks that the error begins with the address, the port and the
        // system's text for EACCES.
        EXPECT_EQ(error.rfind("0.0.0.0:25: " + std::error_code(EACCES, std::system_category()).message(), 0), 0u)
            << error;
        EXPECT_NE(error.find("setcap cap_net_bind_service=+ep"), std::string::npos) << error;
        // With the catalogue the English text is wanted; without it, the fallback "Port >= 1024".
        const std::string advice = row.Catalogued ? Recorder::English("ListenPortPrivileged") : "Port >= 1024";
        EXPECT_NE(error.find(advice), std::string::npos) << error;
    }
}

TEST(Lifecycle, StopClosesOpenDeliveriesWithinFiveSeconds) {
    const int baseline = OpenDescriptors();
    Recorder recorder;
    {
        RunningRelay relay(recorder);
        TestServer server(Greeter());
        relay.Engine.SetDestination("127.0.0.1", server.Port());
        std::vector<Fd> clients;
        // Twenty clients each hold a delivery open, waiting on the Greeter, when Stop is called.
        for (int i = 0; i < 20; ++i) {
            clients.push_back(Connect("127.0.0.1", relay.Port));
            ASSERT_EQ(ReadExactly(clients.back().Get(), 11, 10s), "220 ready\r\n");
        }
        const auto start = std::chrono::steady_clock::now();
        relay.Engine.Stop();
        // Stop must close all twenty and return within 5 s rather than wait out the Greeter's 30
        // s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_FALSE(relay.Engine.IsRunning());
        for (Fd &client : clients)
            EXPECT_TRUE(WaitForEnd(client.Get(), 1s));
        EXPECT_EQ(recorder.CountLines("Ending mail delivery"), 20u);
        EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
        std::string error;
        // The same engine must start again after Stop and reach the destination on its new bound
        // port.
        ASSERT_TRUE(relay.Engine.Start(error)) << "a stopped relay starts again: " << error;
        EXPECT_TRUE(Reaches(relay.Engine.BoundPort(), "220 ready\r\n"));
    }
    // Leaving the scope destroys the relay and the server, after which every descriptor opened
    // here is given back.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == baseline; })) << OpenDescriptors() << " vs " << baseline;
}

// Stops that land while fifty transfers stream both ways, some of them stalled with bytes held in the
// relay: every stop ends, every client sees the end, and nothing is left open afterwards.
TEST(Lifecycle, StopsDuringManyTransfersEndCleanly) {
    const int baseline = OpenDescriptors();
    const std::string block(64 * 1024, 'x');
    TestServer server(
        [&](Fd &connection) {
            // The server writes 64 KiB blocks until one cannot be sent within 2 s, which keeps
            // data flowing toward the relay.
            while (SendAll(connection.Get(), block, 2s)) {
            }
        },
        128);
    std::mt19937 random(13);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Recorder recorder;
        PWRelayOptions options;
        // Even rounds splice and odd rounds copy, so each transfer path meets three stops.
        options.Splice = round % 2 == 0;
        RunningRelay relay(recorder, options);
        relay.Engine.SetDestination("127.0.0.1", server.Port());
        std::vector<Fd> clients;
        for (int i = 0; i < 50; ++i)
            clients.push_back(Connect("127.0.0.1", relay.Port));
        std::vector<std::thread> readers;
        for (int i = 0; i < 25; ++i) // the other half never reads: their transfers stall in the relay
            readers.emplace_back([&, i] {
                bool eof = false;
                ReadAll(clients[static_cast<std::size_t>(i)].Get(), eof, 10s);
            });
        // A delay of 0 to 199 ms lands each Stop at a different point in the transfers; seed 13
        // makes the delays repeat from run to run.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
        relay.Engine.Stop();
        for (std::thread &reader : readers)
            reader.join();
        for (Fd &client : clients)
            EXPECT_TRUE(WaitForEnd(client.Get(), 2s));
        EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
    }
    // One descriptor over the baseline is allowed because the server, and its listening socket,
    // still exist here.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= baseline + 1; }))
        << OpenDescriptors() << " vs " << baseline << " and the server's listening socket";
}

// The destination's backlog is full, so the relay's connect waits for a SYN retry while the client
// has already gone; when the connect finally completes, everything of that connection is closed.
// Pipes given back to the relay's small stock of empty pipes stay open until the relay stops.
TEST(Lifecycle, ClientLeavingBeforeTheConnectCompletesLeaksNothing) {
    for (const bool splice : {true, false}) {
        SCOPED_TRACE(splice ? "splicing" : "copying");
        const int beforeRelay = OpenDescriptors();
        Recorder recorder;
        PWRelayOptions options;
        options.Splice = splice;
        auto relay = std::make_unique<RunningRelay>(recorder, options);
        // A backlog of 0 with accepting paused, plus the filler connection, leaves the server's
        // queue full, so the relay's connect must wait.
        TestServer server([](Fd &connection) { WaitForEnd(connection.Get(), 30s); }, 0);
        server.PauseAccepting();
        Fd filler = Connect("127.0.0.1", server.Port());
        std::this_thread::sleep_for(50ms);
        // The baseline is taken after the server and the filler are open, so only the relay's own
        // descriptors count against it.
        const int baseline = OpenDescriptors();
        relay->Engine.SetDestination("127.0.0.1", server.Port());
        {
            // The client's scope ends right after the first log line, the start, so the client is
            // gone while the relay's connect still waits.
            Fd client = Connect("127.0.0.1", relay->Port);
            ASSERT_TRUE(recorder.WaitForLines(1));
        }
        std::this_thread::sleep_for(100ms);
        server.ResumeAccepting();
        // Resuming lets the connect complete; the second line must be the end of that delivery,
        // and 20 s allows for the retry.
        ASSERT_TRUE(recorder.WaitForLines(2, 20s));
        EXPECT_EQ(recorder.Lines().back(), "Ending mail delivery");
        filler.Reset();
        EXPECT_TRUE(WaitUntil([&] { return relay->Engine.OpenConnections() == 0; }));
        // e.g. splicing: baseline + 4 pipe ends + 2 probes - 1 for the filler closed above =
        // baseline + 5; copying gives baseline + 1.
        const int stockedPipeEnds = splice ? 4 : 0;
        const int keptProbes = 2; // the relay thread's owner lookup and relay-mark sockets, kept for the next client
        EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= baseline + stockedPipeEnds + keptProbes - 1; }))
            << OpenDescriptors() << " vs " << baseline;
        EXPECT_EQ(relay->Engine.ActiveConnections(), 0);
        relay.reset();
        // beforeRelay was taken before the server existed, so the server's listening socket is the
        // one descriptor left over.
        EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == beforeRelay + 1; }))
            << OpenDescriptors() << " vs " << beforeRelay + 1 << ": only the server's listening socket is left";
    }
}

// Five hundred clients, fifty at a time, that send, read, half-close or walk away at random.
TEST(Lifecycle, ManyRandomConnectionsKeepEveryByteAndGiveBackEveryDescriptor) {
    const int baseline = OpenDescriptors();
    std::atomic<int> checked{0};
    std::atomic<int> wrong{0};
    Recorder recorder;
    {
        RunningRelay relay(recorder);
        TestServer server(EchoBehaviour(), 128);
        relay.Engine.SetDestination("127.0.0.1", server.Port());
        std::vector<std::thread> workers;
        // Fifty workers of ten rounds make the 500 clients; a seed per worker makes each worker's
        // choices repeat.
        for (int worker = 0; worker < 50; ++worker) {
            workers.emplace_back([&, worker] {
                std::mt19937 random(static_cast<uint32_t>(worker));
                for (int round = 0; round < 10; ++round) {
                    // Payloads run from 0 to 256 KiB minus one byte.
                    const std::size_t size = random() % (256 * 1024);
                    const std::string payload = RandomBytes(size, random());
                    // About one round in four sends half its payload and closes without reading;
                    // these rounds are not checked.
                    if (random() % 4 == 0) { // walks away after a part, without reading
                        Fd client = Connect("127.0.0.1", relay.Port);
                        SendAll(client.Get(), payload.substr(0, size / 2), 10s);
                        continue;
                    }
                    std::string replyHash;
                    const bool whole = Exchange(relay.Port, payload, replyHash);
                    ++checked;
                    if (!whole || replyHash != Sha256(payload))
                        ++wrong;
                }
            });
        }
        for (std::thread &thread : workers)
            thread.join();
        EXPECT_TRUE(WaitUntil([&] { return relay.Engine.OpenConnections() == 0; }, 20s))
            << relay.Engine.OpenConnections() << " still open";
        EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
        // A client that walks away may be gone before it is accepted (the system drops it from the
        // queue), so it may never become a delivery; every one that exchanged did, and each one ended.
        const std::size_t started = recorder.CountLines("Starting mail delivery");
        // Every checked exchange started a delivery, and walkaways may add more; 500 is the whole
        // number of clients.
        EXPECT_GE(started, static_cast<std::size_t>(checked.load()));
        EXPECT_LE(started, 500u);
        EXPECT_TRUE(WaitUntil([&] { return recorder.CountLines("Ending mail delivery") == started; }))
            << recorder.CountLines("Ending mail delivery") << " ended of " << started;
    }
    // With a quarter walking away, about 375 exchanges are expected, so more than 300 checked
    // shows that the rounds ran.
    EXPECT_GT(checked.load(), 300);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == baseline; })) << OpenDescriptors() << " vs " << baseline;
}

// With every descriptor taken the relay cannot accept; it rests instead of spinning, and takes the
// waiting client on as soon as descriptors are free again.
TEST(Lifecycle, DescriptorExhaustionPausesAcceptingAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers open descriptors of their own to check memory; with none left they "
                    "report every virtual call as a bad object";
#endif
    Recorder recorder;
    RunningRelay relay(recorder);
    TestServer server(EchoBehaviour());
    relay.Engine.SetDestination("127.0.0.1", server.Port());
    // The client socket is made before the limit is lowered, since none could be made afterwards.
    Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));

    rlimit original{};
    getrlimit(RLIMIT_NOFILE, &original);
    rlimit scarce = original;
    // The soft limit is set 64 above what is open, and the loop then dups until dup fails, taking
    // every remaining descriptor.
    scarce.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
    std::vector<Fd> hoard;
    for (int fd; (fd = dup(client.Get())) >= 0;)
        hoard.emplace_back(fd);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(relay.Port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect completes from the listen backlog although the relay cannot accept it.
    ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr *>(&to), sizeof to), 0) << "the backlog takes it";
    const double cpuBefore = CpuSeconds();
    std::this_thread::sleep_for(1s);
    const double cpuUsed = CpuSeconds() - cpuBefore;
    // Under 0.3 s of CPU during a 1 s sleep shows that accepting rests instead of retrying in a
    // tight loop.
    EXPECT_LT(cpuUsed, 0.3) << "accepting must rest while descriptors are out";
    EXPECT_TRUE(recorder.Lines().empty());

    hoard.clear();
    // Freeing the hoard and restoring the limit lets the relay accept; the ping must come back
    // from the echo server, and a start line must appear.
    setrlimit(RLIMIT_NOFILE, &original);
    ASSERT_TRUE(SendAll(client.Get(), "ping"));
    EXPECT_EQ(ReadExactly(client.Get(), 4, 10s), "ping");
    EXPECT_TRUE(recorder.WaitForLines(1));
}
