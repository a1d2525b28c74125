// Bytes through the relay: whole, unchanged, in both directions, with half-closes, slow readers and
// resets, in the zero-copy and in the copying mode.
#include "PWRelayEngine.h"
#include "PWRelaySplicer.h"
#include "RelayTestKit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace RelayTestKit;

namespace {
struct Mode {
    const char *Name;
    // Chooses the relay's zero-copy mode when true and its copying mode when false; Name becomes
    // the test-name suffix and what PrintTo shows.
    bool Splice;
};

// Each TEST_P on this fixture runs once per Mode, and each builds its relay from Options() so that
// the mode takes effect.
class Transfer : public ::testing::TestWithParam<Mode> {
protected:
    // Starts from default options and changes only Splice, so the two modes differ in nothing
    // else.
    PWRelayOptions Options() const {
        PWRelayOptions options;
        options.Splice = GetParam().Splice;
        return options;
    }
};

// Yields names such as Modes/Transfer.ClientThatHalfClosesStillGetsTheWholeReply/Copy.
std::string ModeName(const ::testing::TestParamInfo<Mode> &info) {
    return info.param.Name;
}

// gtest finds this overload by argument-dependent lookup, so a failing case shows the mode's name
// instead of a raw byte dump of the struct.
void PrintTo(const Mode &mode, std::ostream *out) {
    *out << mode.Name;
}

// One exchange through the relay to a server that answers reply: both sides get the other's bytes whole.
void ExpectRoundTrip(RunningRelay &relay, const std::string &request, const std::string &reply) {
    // The server's callback fills this in; it is compared only after the inner block has ended and
    // the server is gone, not while the server may still be writing it.
    std::string receivedHash;
    {
        TestServer server(ExchangeBehaviour(reply, [&](const std::string &hash) { receivedHash = hash; }));
        // Each round trip points the same relay at a fresh server, so one relay serves many rows
        // in turn.
        relay.Engine.SetDestination("127.0.0.1", server.Port());
        std::string replyHash;
        ASSERT_TRUE(Exchange(relay.Port, request, replyHash));
        EXPECT_EQ(replyHash, Sha256(reply));
    }
    EXPECT_EQ(receivedHash, Sha256(request));
}
} // namespace

// Two instances per test: "Splice" with Splice true and "Copy" with Splice false.
INSTANTIATE_TEST_SUITE_P(Modes, Transfer, ::testing::Values(Mode{"Splice", true}, Mode{"Copy", false}), ModeName);

TEST_P(Transfer, PayloadsOfEverySizeArriveUnchangedBothWaysAtOnce) {
    struct Row {
        std::size_t Size;
    };
    // The rows cover no bytes, one byte, 1460 bytes (a common TCP segment payload), 64 KiB and 16
    // MiB.
    const std::vector<Row> rows = {{0}, {1}, {1460}, {64 * 1024}, {16 * 1024 * 1024}};
    Recorder recorder;
    RunningRelay relay(recorder, Options());
    for (const Row &row : rows) {
        SCOPED_TRACE("payload of " + std::to_string(row.Size) + " bytes");
        // The second argument is Size+1 for the request and Size+2 for the reply, e.g. 1461 and
        // 1462 for the 1460-byte row, so every row and direction gets its own value.
        const std::string request = RandomBytes(row.Size, static_cast<uint32_t>(row.Size) + 1);
        const std::string reply = RandomBytes(row.Size, static_cast<uint32_t>(row.Size) + 2);
        ExpectRoundTrip(relay, request, reply);
    }
}

TEST_P(Transfer, ClientThatHalfClosesStillGetsTheWholeReply) {
    const std::string reply = RandomBytes(3 * 1024 * 1024, 7);
    TestServer server([&](Fd &connection) {
        bool eof = false;
        // The server replies only once it has seen end of file, so the reply arrives only if the
        // relay passed the client's half-close on to the server.
        ReadAll(connection.Get(), eof); // the whole request first, as a server answering after QUIT
        if (eof)
            SendAll(connection.Get(), reply);
    });
    Recorder recorder;
    RunningRelay relay(recorder, Options());
    relay.Engine.SetDestination("127.0.0.1", server.Port());

    Fd client = Connect("127.0.0.1", relay.Port);
    ASSERT_TRUE(SendAll(client.Get(), "QUIT\r\n"));
    // Only the client's write side is closed; its read side must still receive all 3 MiB.
    ShutdownWrite(client.Get());
    bool eof = false;
    EXPECT_EQ(Sha256(ReadAll(client.Get(), eof)), Sha256(reply));
    EXPECT_TRUE(eof);
}

TEST_P(Transfer, ServerClosingAfterItsLastLineReachesASlowReaderWhole) {
    const std::string body = RandomBytes(2 * 1024 * 1024, 11) + "221 Bye\r\n";
    TestServer server([&](Fd &connection) { SendAll(connection.Get(), body); });
    Recorder recorder;
    RunningRelay relay(recorder, Options());
    relay.Engine.SetDestination("127.0.0.1", server.Port());

    Fd client = Connect("127.0.0.1", relay.Port, "", 4096);
    ASSERT_TRUE(client.Valid());
    std::string received;
    // Reads 4096 bytes at a time and sleeps 10 ms on every 64th read (once per 256 KiB). The loop
    // stops early on an empty chunk.
    for (int bite = 0; received.size() < body.size(); ++bite) { // small bites with pauses
        const std::string chunk = ReadExactly(client.Get(), 4096, 5s);
        if (chunk.empty())
            break;
        received += chunk;
        if (bite % 64 == 0)
            std::this_thread::sleep_for(10ms);
    }
    const bool eof = WaitForEnd(client.Get(), 5s);
    EXPECT_EQ(received.size(), body.size());
    EXPECT_EQ(Sha256(received), Sha256(body));
    EXPECT_TRUE(eof);
    // The server has closed its side, but the client has not, so the relay must still hold the
    // delivery open and log no end.
    EXPECT_EQ(recorder.Lines(), std::vector<std::string>{"Starting mail delivery"})
        << "the client's direction stays open until the client ends it";
    client.Reset();
    ASSERT_TRUE(recorder.WaitForLines(2));
    EXPECT_EQ(recorder.Lines().back(), "Ending mail delivery");
}

// The engine may hold one carrier's worth per direction; everything else waits in the kernel's
// socket buffers, so a pushing server is held back while the client reads nothing.
TEST_P(Transfer, ReaderThatStopsHoldsBackTheServerWithoutGrowingTheRelay) {
    // 200 MiB is pushed in 1 MiB blocks.
    const std::size_t total = 200u * 1024 * 1024;
    std::atomic<std::size_t> pushed{0};
    const std::string block = RandomBytes(1 << 20, 5);
    TestServer server([&](Fd &connection) {
        while (pushed < total && SendAll(connection.Get(), block, 60s))
            pushed += block.size();
    });
    Recorder recorder;
    RunningRelay relay(recorder, Options());
    relay.Engine.SetDestination("127.0.0.1", server.Port());

    const long residentBefore = ResidentKiB();
    Fd client = Connect("127.0.0.1", relay.Port);
    ASSERT_TRUE(client.Valid());
    // The count is taken at 700 ms and again 300 ms later; if it has not moved, the server is
    // blocked in SendAll because nothing drains the relay.
    std::this_thread::sleep_for(700ms);
    const std::size_t heldBack = pushed;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pushed.load(), heldBack) << "the server kept pushing while nobody read";
    // The relay's resident memory may grow by less than 48 MiB (48 * 1024 KiB), and less than 64
    // MiB may be pushed before the server is held back.
    EXPECT_LT(heldBack, 64u * 1024 * 1024);
    EXPECT_LT(ResidentKiB() - residentBefore, 48 * 1024);

    std::size_t received = 0;
    bool sameBytes = true;
    std::string chunk;
    while (received < total) {
        chunk = ReadExactly(client.Get(), block.size(), 30s);
        if (chunk.empty())
            break;
        // Every block holds the same bytes, so the stream repeats with a period of one block; a
        // chunk starting at 1.5 MiB is compared from offset 512 KiB.
        sameBytes = sameBytes && block.compare(received % block.size(), chunk.size(), chunk) == 0;
        received += chunk.size();
    }
    EXPECT_EQ(received, total);
    EXPECT_TRUE(sameBytes);
}

// The server sends 256 KiB, waits 100 ms, then resets. The client must get those bytes and the
// close within 5 s of its 10 s read limit, and the log must name ECONNRESET's message.
TEST_P(Transfer, ServerResetMidStreamClosesTheClientPromptly) {
    const std::string part = RandomBytes(256 * 1024, 3);
    TestServer server([&](Fd &connection) {
        SendAll(connection.Get(), part);
        std::this_thread::sleep_for(100ms);
        CloseWithReset(connection);
    });
    Recorder recorder;
    RunningRelay relay(recorder, Options());
    relay.Engine.SetDestination("127.0.0.1", server.Port());

    Fd client = Connect("127.0.0.1", relay.Port);
    const auto start = std::chrono::steady_clock::now();
    bool eof = false;
    const std::string received = ReadAll(client.Get(), eof, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(Sha256(received), Sha256(part));
    ASSERT_TRUE(recorder.WaitForLines(3));
    const std::vector<std::string> lines = recorder.Lines();
    EXPECT_EQ(lines[0], "Starting mail delivery");
    EXPECT_EQ(lines[1], "Mail delivery error: " + std::error_code(ECONNRESET, std::system_category()).message());
    EXPECT_EQ(lines[2], "Ending mail delivery");
    // Once the reset delivery is logged as ended, the engine must count no connection as active.
    EXPECT_EQ(relay.Engine.ActiveConnections(), 0);
}

namespace {
// The system's splicer, but the kernel "refuses" the chosen call once.
class RefusingSplicer : public PWRelaySplicer {
public:
    // In and Out select which splicer call is refused once; every other call goes to the real
    // splicer.
    enum class Refuse { In, Out };
    // Wraps the real system splicer, made with 256 * 1024 as its argument.
    explicit RefusingSplicer(Refuse which) : Which(which), Real(MakeSystemSplicer(256 * 1024)) {}
    bool Acquire(PWRelayPipe &pipe) override { return Real->Acquire(pipe); }
    void Release(PWRelayPipe &pipe) override { Real->Release(pipe); }
    void Discard(PWRelayPipe &pipe) override { Real->Discard(pipe); }
    std::size_t PipeCapacity() const override { return Real->PipeCapacity(); }
    long In(int socket, PWRelayPipe &pipe, std::size_t max) override {
        // exchange(true) returns false only on the first call, so only that call returns -EINVAL
        // and every later call passes through.
        if (Which == Refuse::In && !Refused.exchange(true))
            return -EINVAL;
        const long moved = Real->In(socket, pipe, max);
        // Counts the In calls that moved at least one byte, so a test can see that splicing took
        // place.
        Spliced += moved > 0 ? 1 : 0;
        return moved;
    }
    long Out(PWRelayPipe &pipe, int socket, std::size_t max) override {
        if (Which == Refuse::Out && !Refused.exchange(true))
            return -EINVAL;
        return Real->Out(pipe, socket, max);
    }
    long Put(PWRelayPipe &pipe, const char *data, std::size_t size) override { return Real->Put(pipe, data, size); }
    long Take(PWRelayPipe &pipe, char *buffer, std::size_t max) override { return Real->Take(pipe, buffer, max); }

    Refuse Which;
    std::atomic<bool> Refused{false};
    std::atomic<int> Spliced{0};
    std::unique_ptr<PWRelaySplicer> Real;
};
} // namespace

TEST(TransferFallback, KernelRefusingSpliceFallsBackToCopyingWithoutLosingAByte) {
    struct Row {
        const char *Name;
        RefusingSplicer::Refuse Which;
    };
    // The In row refuses before any byte enters the pipe; the Out row refuses after bytes are
    // already in it. In both, 5 MiB each way must still arrive intact.
    const std::vector<Row> rows = {{"refused on the way in, before any byte moved", RefusingSplicer::Refuse::In},
                                   {"refused on the way out, with bytes in the pipe", RefusingSplicer::Refuse::Out}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        RefusingSplicer *splicer = nullptr;
        PWRelayOptions options;
        // The lambda writes the splicer the engine gets into the local pointer, so it can be
        // checked after the round trip while the relay still holds it.
        options.MakeSplicer = [&] {
            auto made = std::make_unique<RefusingSplicer>(row.Which);
            splicer = made.get();
            return made;
        };
        Recorder recorder;
        RunningRelay relay(recorder, options);
        const std::string request = RandomBytes(5 * 1024 * 1024, 21);
        const std::string reply = RandomBytes(5 * 1024 * 1024, 22);
        ExpectRoundTrip(relay, request, reply);
        // Shows that the refusal really happened, so the intact round trip above was carried by
        // the fallback.
        EXPECT_TRUE(splicer->Refused);
    }
}

namespace {
// Options whose splicer refuses nothing and is left in splicer, so a test can count what it spliced.
PWRelayOptions WithWatchedSplicer(RefusingSplicer *&splicer) {
    PWRelayOptions options;
    // The lambda captures the caller's pointer by reference, so that pointer must outlive every
    // call the relay makes to MakeSplicer.
    options.MakeSplicer = [&splicer] {
        auto made = std::make_unique<RefusingSplicer>(RefusingSplicer::Refuse::Out);
        // With Refused already true, exchange(true) returns true on every call, so no call is
        // refused.
        made->Refused = true; // refuses nothing
        splicer = made.get();
        return made;
    };
    return options;
}
} // namespace

TEST(TransferFallback, SpliceIsUsedWhereTheSystemHasIt) {
    RefusingSplicer *splicer = nullptr;
    const PWRelayOptions options = WithWatchedSplicer(splicer);
    Recorder recorder;
    RunningRelay relay(recorder, options);
    TestServer server(EchoBehaviour());
    relay.Engine.SetDestination("127.0.0.1", server.Port());
    std::string replyHash;
    const std::string request = RandomBytes(1024 * 1024, 9);
    ASSERT_TRUE(Exchange(relay.Port, request, replyHash));
    EXPECT_EQ(replyHash, Sha256(request));
    // A positive count means In moved bytes through the pipe, not only through the copying path.
    EXPECT_GT(splicer->Spliced.load(), 0);
}

// The server's bytes pass through the relay's reader while they may be SMTP replies; a server that
// speaks something else is spliced to the client from its first bytes on, and still arrives whole.
TEST(TransferFallback, ServerThatSpeaksNoSmtpIsSplicedToTheClient) {
    RefusingSplicer *splicer = nullptr;
    const PWRelayOptions options = WithWatchedSplicer(splicer);
    Recorder recorder;
    RunningRelay relay(recorder, options);
    // The request is empty and the reply begins "not a reply", so it cannot be read as an SMTP
    // reply; 4 MiB of it must still reach the client whole.
    ExpectRoundTrip(relay, "", "not a reply " + RandomBytes(4 * 1024 * 1024, 31));
    EXPECT_GT(splicer->Spliced.load(), 0);
}
