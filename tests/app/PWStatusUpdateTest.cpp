#include "PWStatusUpdate.h"

#include "MessageCatalogue.h"
#include "PWIPNumbers.h"
#include "PWLog.h"
#include "PWPortForward.h"
#include "PWReachability.h"
#include "QtApp.h"
#include "TBTranslateApp.h"

#include "TestEventLoop.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <utility>

namespace {
// The machine's addresses as the test says.
class GivenAddresses final : public PWAddressSource {
public:
    QStringList LocalAddresses() override { return Listed; }
    QStringList Listed;
};

// A listener that only records; Start fails while Refusal is set.
class RecordingListener final : public PWRelayListener {
public:
    using PWRelayListener::SetDestination;
    // Overriding one SetDestination would hide the base class's other overloads; the using
    // declaration keeps them callable.
    void SetDestination(const std::string &host, uint16_t port, PWUpstreamSecurity) override {
        Destination = host + ":" + std::to_string(port);
    }
    void SetListenPort(uint16_t port) override { Port = port; }
    void SetAllowOtherUsers(bool) override {}
    // Start fails exactly while Refusal is not empty, and passes Refusal back as the error text.
    bool Start(std::string &error) override {
        error = Refusal;
        Running = Refusal.empty();
        return Running;
    }
    void Stop() override { Running = false; }
    bool IsRunning() const override { return Running; }
    // Reports port 0 while not running.
    uint16_t BoundPort() const override { return Running ? Port : 0; }
    int ActiveConnections() const override { return 0; }

    std::string Destination, Refusal;
    uint16_t Port = 0;
    bool Running = false;
};

// The Wi-Fi name, gateway and domain as the test says.
class GivenFacts final : public PWNetworkFactsSource {
public:
    PWNetworkFacts Current() override { return Facts; }
    PWNetworkFacts Facts;
};

class RecordingAnnouncer final : public PWStatusAnnouncer {
public:
    void SetHintText(const QString &hint) override { Hint = hint; }
    void ShowBalloon(const QString &title, const QString &text) override {
        // Title and text are joined with '|' so each balloon compares as one string.
        Balloons << title + QLatin1Char('|') + text;
    }
    // Counts the hide calls; the timer test expects one after the timeout.
    void HideBalloon() override { ++Hidden; }
    QString Hint;
    QStringList Balloons;
    int Hidden = 0;
};

// Only name, server, network and mask are set; the port stays at the item's default, which the
// tests see as 25.
std::unique_ptr<PWPortForwardItem> Profile(const char *name, const char *server, const char *ip, const char *mask) {
    auto profile = std::make_unique<PWPortForwardItem>();
    profile->Name = QLatin1String(name);
    profile->Server = QLatin1String(server);
    profile->IP = QLatin1String(ip);
    profile->Mask = QLatin1String(mask);
    return profile;
}

struct StatusFixture : ::testing::Test {
    TBTranslateApp Catalogue{QStringList()};
    TBMemoryStore Store;
    std::shared_ptr<GivenAddresses> Addresses = std::make_shared<GivenAddresses>();
    std::shared_ptr<GivenFacts> Facts = std::make_shared<GivenFacts>();
    QString EchoAnswer;
    // Cleared by std::exchange before it runs, so it runs once, and a fetch started inside it does
    // not call it again.
    std::function<void()> DuringFetch; // runs inside each echo request, while it waits
    // Counts echo requests; the offline-first test checks that none runs before the choice.
    int Fetches = 0;
    PWSettings Settings;
    std::unique_ptr<PWIPNumbers> IPNumbers;
    RecordingListener *Listener = nullptr;
    std::unique_ptr<PWPortForward> PortForward;
    RecordingAnnouncer Announcer;
    // Read through the callback on every update; -1 means no manual pick, and 1 picks Home, the
    // second profile added.
    int MenuTag = -1;
    std::unique_ptr<PWStatusUpdate> Status;
    QStringList Logged;

    void SetUp() override {
        EnsureQtApp();
        Catalogue.LoadLanguage(QStringLiteral("English"), true);
        RegisterDefaultTexts(Catalogue);
        // A global pointer to the fixture's catalogue; TearDown clears it so it never outlives the
        // fixture.
        TranslateApp = &Catalogue;
        SetLogHandler([this](const QString &text) { Logged << text; });
        // Starts from the system sources and replaces the addresses, fetch, facts and store with
        // the ones the tests control.
        PWDetectionSources sources = PWDetectionSources::System();
        sources.Addresses = Addresses;
        sources.Fetch = [this](const QString &) {
            ++Fetches;
            if (DuringFetch)
                std::exchange(DuringFetch, {})();
            return EchoAnswer;
        };
        sources.Facts = Facts;
        sources.Store = &Store;
        IPNumbers = std::make_unique<PWIPNumbers>(QStringLiteral("1.0.0.0"), sources);
        auto listener = std::make_unique<RecordingListener>();
        // A raw pointer kept after PortForward takes ownership; it is valid only while PortForward
        // lives.
        Listener = listener.get();
        PortForward = std::make_unique<PWPortForward>(std::move(listener));
        PortForward->Add(Profile("Office", "10.1.2.3", "192.168.1.0", "255.255.255.0"));
        PortForward->Add(Profile("Home", "smtp.home", "10.0.0.0", "255.0.0.0"));
        Status = std::make_unique<PWStatusUpdate>(*IPNumbers, *PortForward, Settings, &Announcer,
                                                  [this] { return MenuTag; });
    }
    void TearDown() override {
        SetLogHandler({});
        TranslateApp = nullptr;
    }
};
} // namespace

TEST_F(StatusFixture, RunsAsTheStatusCycleSays) {
    struct Case {
        const char *Name;
        QStringList Local;
        int Tag;
        bool Force;
        bool Balloons;
        QString Refusal;
        QStringList ExpectedLog;
        QString ExpectedHint; // empty: unchanged since the previous row
        int ExpectedBalloons;
    };
    const QString office =
        QStringLiteral("Server: Office [10.1.2.3]\nInternal IP: 192.168.1.20 (On-line)\nExternal IP: n/a");
    const std::vector<Case> cases{
        {"first forced run",
         {"192.168.1.20"},
         -1,
         true,
         true,
         "",
         {"Status changed: Internal IP: 192.168.1.20 (On-line), External IP: n/a",
          "Selected server: Office [10.1.2.3]"},
         office,
         1},
        {"unforced, no change", {"192.168.1.20"}, -1, false, true, "", {}, "", 0},
        {"forced, no change", {"192.168.1.20"}, -1, true, true, "", {}, office, 0},
        {"manual pick",
         {"192.168.1.20"},
         1,
         true,
         true,
         "",
         {"Selected server: Home [smtp.home]"},
         "Server: Home [smtp.home]\nInternal IP: 192.168.1.20 (On-line)\nExternal IP: n/a",
         1},
        {"no match, no default",
         {"172.16.0.9"},
         -1,
         false,
         false,
         "",
         {"Status changed: Internal IP: 172.16.0.9 (On-line), External IP: n/a", "Selected server: n/a"},
         "Server: n/a\nInternal IP: 172.16.0.9 (On-line)\nExternal IP: n/a",
         0},
        {"listener cannot bind",
         {"10.9.9.9"},
         -1,
         false,
         true,
         "port 25 is taken",
         // The relay's reason in its own words, and a balloon: mail cannot come in at all.
         {"Error parsing IP, maybe you are behind a proxy or not logged in on the ISP?", "port 25 is taken"},
         "",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Every row sets all inputs, so a row never inherits another row's address, tag, balloon
        // setting or refusal.
        Addresses->Listed = c.Local;
        MenuTag = c.Tag;
        Settings.ShowBalloonHint = c.Balloons;
        Listener->Refusal = c.Refusal.toStdString();
        const QString hintBefore = Announcer.Hint;
        Logged.clear();
        Announcer.Balloons.clear();
        Status->UpdateStatus(c.Force);
        EXPECT_EQ(Logged, c.ExpectedLog);
        EXPECT_EQ(Announcer.Hint, c.ExpectedHint.isEmpty() ? hintBefore : c.ExpectedHint);
        EXPECT_EQ(Announcer.Balloons.size(), c.ExpectedBalloons);
        // After each row, including the failed start, the first-update and busy flags must be
        // cleared.
        EXPECT_FALSE(Status->FirstUpdate);
        EXPECT_FALSE(Status->UpdateBusy);
    }
}

TEST_F(StatusFixture, BalloonTitlesAndTimer) {
    Addresses->Listed = {"192.168.1.20"};
    Status->UpdateStatus(true);
    ASSERT_EQ(Announcer.Balloons.size(), 1);
    // The first update's balloon has the title "Network status."; a later change gets "Network
    // status changed!".
    EXPECT_TRUE(Announcer.Balloons[0].startsWith(QStringLiteral("Network status.|Server: Office")));
    EXPECT_TRUE(Status->BalloonTimer().isActive());
    const int remaining = Status->BalloonTimer().remainingTime();
    Addresses->Listed = {"10.1.1.1"};
    Status->UpdateStatus(false);
    ASSERT_EQ(Announcer.Balloons.size(), 2);
    EXPECT_TRUE(Announcer.Balloons[1].startsWith(QStringLiteral("Network status changed!|Server: Home")));
    EXPECT_LE(Status->BalloonTimer().remainingTime(), remaining) << "a running timer is not restarted";
    // Called directly, as if the timer had fired: one hide call, and the timer stops.
    Status->BalloonHintTimerTimer();
    EXPECT_EQ(Announcer.Hidden, 1);
    EXPECT_FALSE(Status->BalloonTimer().isActive());
}

TEST_F(StatusFixture, GuardsTurnCallsAway) {
    Addresses->Listed = {"192.168.1.20"};
    // While SettingsOpen or UpdateBusy is set, UpdateStatus returns without logging and
    // FirstUpdate stays true.
    Status->SettingsOpen = true;
    Status->UpdateStatus(true);
    EXPECT_TRUE(Logged.isEmpty());
    EXPECT_TRUE(Status->FirstUpdate) << "a turned-away call changes nothing";
    Status->SettingsOpen = false;
    Status->UpdateBusy = true;
    Status->UpdateStatus(true);
    EXPECT_TRUE(Logged.isEmpty());
    EXPECT_TRUE(Status->FirstUpdate);
}

// The answer of the background check joins the status text and the log; a server that cannot be
// reached is also told in a balloon, even with the network balloons switched off.
TEST_F(StatusFixture, TellsWhetherTheServerCanBeReachedOnceTheBackgroundCheckAnswers) {
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost, 0));
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    // The port is read before closing, so the closed case connects to a port with no listener and
    // is refused.
    const quint16 closedPort = taken.serverPort();
    taken.close(); // nothing listens there now: connecting is refused
    const QString closed = QString::number(closedPort);
    const struct {
        const char *Name;
        quint16 Port;
        QString Line;
        QStringList Balloons;
    } cases[] = {
        {"open port", open.serverPort(), "Server check: reachable", {}},
        {"closed port",
         closedPort,
         "Server check: port " + closed + " blocked on this network? (connection refused)",
         {"The mail server cannot be reached|Default [127.0.0.1]\nport " + closed +
          " blocked on this network? (connection refused)"}},
    };
    PWReachability reachability;
    Status->SetServerCheck(&reachability);
    // Balloons are off, so the only balloon expected is the one for an unreachable server.
    Settings.ShowBalloonHint = false;
    Addresses->Listed = {QStringLiteral("172.16.0.5")}; // no profile's network: the default profile
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        PortForward->DefaultProfile.Server = QStringLiteral("127.0.0.1");
        PortForward->DefaultProfile.Port = c.Port;
        Announcer.Balloons.clear();
        int answers = 0;
        // Disconnected after each case because the lambda refers to answers, which ends with the
        // loop iteration.
        const auto counting = QObject::connect(&reachability, &PWReachability::Checked, [&] { ++answers; });
        Status->UpdateStatus(true);
        // Right after UpdateStatus, before the event loop runs, the hint already shows the check
        // as pending.
        EXPECT_TRUE(Announcer.Hint.endsWith(QStringLiteral("\nServer check: checking...")))
            << Announcer.Hint.toStdString();
        const bool answered = ProcessUntil([&] { return answers > 0; });
        QObject::disconnect(counting);
        ASSERT_TRUE(answered);
        EXPECT_TRUE(Announcer.Hint.endsWith(QLatin1Char('\n') + c.Line)) << Announcer.Hint.toStdString();
        EXPECT_EQ(Status->ServerCheckText(), c.Line.mid(QStringLiteral("Server check: ").size()));
        EXPECT_EQ(Logged.last(), "Server check 127.0.0.1:" + QString::number(c.Port) + c.Line.mid(12));
        EXPECT_EQ(Announcer.Balloons, c.Balloons);
    }
}

// What the relay says of each delivery: the status window's line, a balloon for a failure (at most one
// a minute, balloons switched off or not), and a "blocked" server check cleared by a delivery that got
// through to that server.
TEST_F(StatusFixture, DeliveriesCorrectTheServerCheckAndAnnounceFailuresOnceAMinute) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = taken.serverPort();
    taken.close();
    PWReachability reachability;
    Status->SetServerCheck(&reachability);
    Settings.ShowBalloonHint = false;
    Addresses->Listed = {QStringLiteral("172.16.0.5")};
    PortForward->DefaultProfile.Server = QStringLiteral("127.0.0.1");
    PortForward->DefaultProfile.Port = closedPort;
    int answers = 0;
    QObject::connect(&reachability, &PWReachability::Checked, [&] { ++answers; });
    Status->UpdateStatus(true);
    // Waits for the first check to report the closed port as failed; the balloon that check raised
    // is cleared next.
    ASSERT_TRUE(ProcessUntil([&] { return answers == 1; }));
    ASSERT_TRUE(reachability.Failed());
    Announcer.Balloons.clear();

    // A report for the host and port of the failed check.
    const PWDeliveryReport failed{"127.0.0.1",
                                  closedPort,
                                  PWUpstreamSecurity::Relay,
                                  false,
                                  false,
                                  true,
                                  "The mail could not be handed to the server (Default, 127.0.0.1:1): refused"};
    // Reported twice in a row, but only one balloon is expected: the limit of one a minute.
    Status->DeliveryEnded(failed);
    Status->DeliveryEnded(failed);
    EXPECT_EQ(Announcer.Balloons, QStringList{"A mail could not be delivered|" + QString::fromStdString(failed.Text)});
    EXPECT_EQ(Status->LastDeliveryText(), QString::fromStdString(failed.Text));

    const PWDeliveryReport delivered{"127.0.0.1",
                                     closedPort,
                                     PWUpstreamSecurity::Relay,
                                     true,
                                     true,
                                     false,
                                     "Mail delivered (Default, 127.0.0.1:1): 250 OK"};
    // A successful delivery to the checked host and port. With no event loop run in between,
    // answers goes to 2, so the correction emits Checked from within DeliveryEnded.
    Status->DeliveryEnded(delivered);
    EXPECT_EQ(answers, 2);
    EXPECT_FALSE(reachability.Failed());
    EXPECT_EQ(Status->ServerCheckText(), QStringLiteral("reachable"));
    EXPECT_EQ(Status->LastDeliveryText(), QStringLiteral("Mail delivered (Default, 127.0.0.1:1): 250 OK"));
    // A success shows no balloon; the only one is still the earlier failure's.
    EXPECT_EQ(Announcer.Balloons.size(), 1);
}

// Offline first: the choice comes from the local facts before any echo request; a change while the
// request waits is chosen at once, and the request's answer, from the network before, is not taken.
TEST_F(StatusFixture, ChoosesFromLocalFactsAtOnceAndTheNewestFactsWin) {
    Addresses->Listed = {"192.168.1.20"};
    EchoAnswer = QStringLiteral("81.2.3.4");
    // The Office profile is chosen from the local address alone; Fetches staying 0 shows the echo
    // request runs later, from the event loop.
    Status->UpdateStatus(true);
    EXPECT_EQ(Listener->Destination, "10.1.2.3:25");
    EXPECT_EQ(Fetches, 0) << "no web request before the choice";

    QString chosenDuringTheRequest;
    // Runs inside the first echo request: the network moves to Home's range and UpdateStatus is
    // called again, so the choice must change before that request returns.
    DuringFetch = [&] {
        Addresses->Listed = {"10.0.0.5"};
        EchoAnswer = QStringLiteral("81.9.9.9");
        Status->UpdateStatus(false);
        chosenDuringTheRequest = QString::fromStdString(Listener->Destination);
    };
    // EchoAnswer is changed before the first request returns, so both requests answer 81.9.9.9.
    // Only the count of two shows that the first answer was dropped and the new network was asked
    // again.
    ASSERT_TRUE(ProcessUntil([&] { return IPNumbers->ExternalIP == QLatin1String("81.9.9.9"); }));
    EXPECT_EQ(chosenDuringTheRequest, QStringLiteral("smtp.home:25"));
    EXPECT_EQ(Fetches, 2) << "the stale answer is dropped and the new network asked";
    EXPECT_EQ(Listener->Destination, "smtp.home:25");
    EXPECT_EQ(Logged.filter(QStringLiteral("81.2.3.4")), QStringList()) << "the old network's answer is never shown";
    EXPECT_EQ(Logged.last(), QStringLiteral("Status changed: Internal IP: 10.0.0.5 (On-line), External IP: 81.9.9.9"));
}

// The log names the Wi-Fi, gateway and domain only when one of them changed.
TEST_F(StatusFixture, TheStatusLineNamesTheNetworkOnlyWhenItChanges) {
    auto cafe = Profile("Cafe", "smtp.cafe", "0.0.0.0", "0.0.0.0");
    cafe->WiFi = QStringLiteral("Cafe Guest");
    PortForward->Add(std::move(cafe));
    Addresses->Listed = {"192.168.1.20"};
    // The facts are the Wi-Fi name, the gateway and the DNS domain, in that order; the empty
    // domain is logged as n/a.
    Facts->Facts = {QStringLiteral("Cafe Guest"), QStringLiteral("02:42:ac:11:00:07"), QString()};
    Status->UpdateStatus(true);
    EXPECT_EQ(Listener->Destination, "smtp.cafe:25") << "the Wi-Fi name outranks the address range";
    EXPECT_TRUE(Logged.contains(QStringLiteral("Status changed: Internal IP: 192.168.1.20 (On-line), External IP: "
                                               "n/a, Wi-Fi: Cafe Guest, Gateway: 02:42:ac:11:00:07, DNS domain: n/a")))
        << Logged.join('\n').toStdString();

    Logged.clear();
    // Only the address changes, so the expected log line leaves out the Wi-Fi, gateway and domain.
    Addresses->Listed = {"192.168.1.21"};
    Status->UpdateStatus(false);
    EXPECT_TRUE(
        Logged.contains(QStringLiteral("Status changed: Internal IP: 192.168.1.21 (On-line), External IP: n/a")))
        << Logged.join('\n').toStdString();

    Logged.clear();
    // Now no profile has this Wi-Fi name, so the Office address range decides, and the changed
    // Wi-Fi puts the network details back in the log line.
    Facts->Facts.WiFi = QStringLiteral("Office");
    Status->UpdateStatus(false);
    EXPECT_EQ(Listener->Destination, "10.1.2.3:25") << "roaming to another Wi-Fi in the same range is a change";
    EXPECT_TRUE(Logged.contains(QStringLiteral("Status changed: Internal IP: 192.168.1.21 (On-line), External IP: "
                                               "n/a, Wi-Fi: Office, Gateway: 02:42:ac:11:00:07, DNS domain: n/a")))
        << Logged.join('\n').toStdString();
}
