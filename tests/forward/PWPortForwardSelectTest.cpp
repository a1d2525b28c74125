#include "PWPortForward.h"

#include "ForwardTestSupport.h"
#include "PWActivationError.h"
#include "PWSettings.h"
#include "QtApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {
struct NetworkRow {
    const char *Name;
    const char *IP;
    const char *Mask;
};

// Each profile's server is "<name>.example" and its port 1000 + its position.
void Fill(PWPortForward &list, const std::vector<NetworkRow> &rows) {
    for (const NetworkRow &row : rows) {
        auto profile = std::make_unique<PWPortForwardItem>();
        profile->Name = QString::fromLatin1(row.Name);
        profile->Server = profile->Name.toLower() + QStringLiteral(".example");
        profile->Port = 1000 + list.Count();
        profile->IP = QString::fromLatin1(row.IP);
        profile->Mask = QString::fromLatin1(row.Mask);
        list.Add(std::move(profile));
    }
}

class PWPortForwardSelectTest : public testing::Test {
protected:
    PWPortForwardSelectTest() {
        EnsureQtApp();
        auto listener = std::make_unique<TestRelayListener>();
        Relay = listener.get();
        Live = std::make_unique<PWPortForward>(std::move(listener), &Workgroups);
        GlobalProxySettings = PWProxySettings();
    }
    ~PWPortForwardSelectTest() override { GlobalProxySettings = PWProxySettings(); }

    QString SelectedName() const { return Live->Selected() ? Live->Selected()->Name : QStringLiteral("<none>"); }

    EnglishTextsAndLog Texts;
    RecordingWorkgroups Workgroups;
    TestRelayListener *Relay = nullptr;
    std::unique_ptr<PWPortForward> Live;
    PWSettings Settings;
};

const QString ErrorParsing =
    QStringLiteral("Error parsing IP, maybe you are behind a proxy or not logged in on the ISP?");
} // namespace

TEST_F(PWPortForwardSelectTest, AutoSelectTakesTheFirstMatchOrFallsBack) {
    struct Case {
        const char *Name;
        std::vector<NetworkRow> Profiles;
        const char *DefaultServer;
        const char *External;
        const char *Internal;
        const char *Selected;
        QStringList Log;
    };
    const std::vector<NetworkRow> homeOffice{{"Home", "192.168.1.77", "255.255.255.0"},
                                             {"Office", "10.0.0.0", "255.0.0.0"}};
    const std::vector<Case> cases{
        {"empty list, complete default", {}, "10.0.0.5", "1.2.3.4", "192.168.1.5", "Default", {}},
        {"empty list, incomplete default", {}, "", "1.2.3.4", "192.168.1.5", "<none>", {}},
        {"internal address in the network", homeOffice, "", "", "192.168.1.5", "Home", {}},
        {"external address in the network", homeOffice, "", "10.20.30.40", "172.16.0.9", "Office", {}},
        {"both addresses empty", {{"Any", "0.0.0.0", "0.0.0.0"}}, "10.0.0.5", "", "", "Default", {}},
        {"both addresses empty, no default", {{"Any", "0.0.0.0", "0.0.0.0"}}, "", "", "", "<none>", {}},
        {"mask 0.0.0.0 first always wins",
         {{"Any", "0.0.0.0", "0.0.0.0"}, {"Home", "192.168.1.0", "255.255.255.0"}},
         "",
         "8.8.8.8",
         "192.168.1.5",
         "Any",
         {}},
        {"two matches: nearer position 0",
         {{"Office", "10.0.0.0", "255.0.0.0"}, {"Lab", "10.1.0.0", "255.255.0.0"}},
         "",
         "",
         "10.1.2.3",
         "Office",
         {}},
        {"two matches reversed",
         {{"Lab", "10.1.0.0", "255.255.0.0"}, {"Office", "10.0.0.0", "255.0.0.0"}},
         "",
         "",
         "10.1.2.3",
         "Lab",
         {}},
        {"external <html>: ErrorParsing and the default",
         homeOffice,
         "10.0.0.5",
         "<html>",
         "192.168.1.5",
         "Default",
         {ErrorParsing}},
        {"unreadable internal address is tested too",
         homeOffice,
         "10.0.0.5",
         "192.168.1.5",
         "1.2.3",
         "Default",
         {ErrorParsing}},
        {"unusable mask at position 1 stops the search",
         {{"Office", "10.0.0.0", "255.0.0.0"},
          {"Bad", "192.168.1.0", "255.0.255.0"},
          {"Home", "192.168.1.0", "255.255.255.0"}},
         "10.0.0.5",
         "",
         "192.168.1.5",
         "Default",
         {}},
        {"position 0 is still tested before an unusable mask",
         {{"Office", "10.0.0.0", "255.0.0.0"}, {"Bad", "192.168.1.0", "255.0.255.0"}},
         "10.0.0.5",
         "",
         "10.1.1.1",
         "Office",
         {}},
        {"unreadable profile IP stops quietly",
         {{"Broken", "x", "255.0.0.0"}, {"Office", "10.0.0.0", "255.0.0.0"}},
         "10.0.0.5",
         "",
         "10.1.1.1",
         "Default",
         {}},
        {"no match", homeOffice, "10.0.0.5", "8.8.8.8", "172.16.0.1", "Default", {}},
        {"no match, no default", homeOffice, "", "8.8.8.8", "172.16.0.1", "<none>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Live->Clear();
        Fill(*Live, c.Profiles);
        Live->DefaultProfile.Server = QString::fromLatin1(c.DefaultServer);
        const bool activated =
            Live->AutoSelect(QString::fromLatin1(c.External), QString::fromLatin1(c.Internal), Settings);
        EXPECT_EQ(SelectedName(), QString::fromLatin1(c.Selected));
        EXPECT_EQ(activated, Live->Selected() != nullptr);
        EXPECT_EQ(Texts.TakeLog(), c.Log);
        const auto [host, port] = Relay->CurrentDestination();
        EXPECT_EQ(QString::fromStdString(host), Live->Selected() ? Live->Selected()->Server : QString());
        EXPECT_TRUE(Relay->IsRunning());
    }
}

TEST_F(PWPortForwardSelectTest, SelectedServerTextNamesTheProfileAndItsServer) {
    Live->DefaultProfile.Server = QStringLiteral("10.0.0.5");
    Live->AutoSelect(QString(), QString(), Settings);
    EXPECT_EQ(Live->SelectedServerText(), QStringLiteral("Default [10.0.0.5]"));
    Live->DefaultProfile.Server.clear();
    Live->AutoSelect(QString(), QString(), Settings);
    EXPECT_EQ(Live->SelectedServerText(), QString());
}

TEST_F(PWPortForwardSelectTest, ActivationHandsTheListenerOnePairAndTheSettingsPort) {
    Fill(*Live, {{"Home", "192.168.1.0", "255.255.255.0"}, {"Office", "10.0.0.0", "255.0.0.0"}});
    Settings.Port = 2525;
    EXPECT_TRUE(Live->SelectIndex(1, Settings));
    EXPECT_EQ(Relay->TakeCalls(),
              (std::vector<std::string>{"SetDestination office.example:1001", "SetListenPort 2525", "Start"}));
    EXPECT_EQ(Live->SelectedServerText(), QStringLiteral("Office [office.example]"));
    // Activating again does it all again.
    EXPECT_TRUE(Live->SelectIndex(1, Settings));
    EXPECT_EQ(Relay->TakeCalls().size(), 3u);
    // None: the host goes, the port stays, the listener still runs.
    EXPECT_FALSE(Live->Activate(nullptr, Settings));
    EXPECT_EQ(Relay->TakeCalls(), (std::vector<std::string>{"SetDestination :1001", "SetListenPort 2525", "Start"}));
    EXPECT_EQ(Live->SelectedServerText(), QString());
}

// The relay gets the routes to try when the chosen server cannot be reached: the later profiles that
// match this network too, in list order, then the default profile; never a route back into the relay.
// Each route says whether its profile signs in with OAuth.
TEST_F(PWPortForwardSelectTest, AutoSelectHandsTheRelayTheOtherMatchesAndTheDefaultAsFallbacks) {
    Fill(*Live, {{"Office", "10.0.0.0", "255.0.0.0"},
                 {"Hotel", "192.168.1.0", "255.255.255.0"},
                 {"Campus", "10.1.0.0", "255.255.0.0"},
                 {"Loop", "10.0.0.0", "255.0.0.0"},
                 {"Wide", "0.0.0.0", "0.0.0.0"}});
    Live->Item(3)->Server = QStringLiteral("127.0.0.1");
    Live->Item(3)->Port = Settings.Port;
    Live->DefaultProfile.Server = QStringLiteral("default.example");
    Live->DefaultProfile.Port = 587;
    Live->Item(2)->Auth = qint32(PWUpstreamAuth::OAuth);
    Live->AutoSelect(QStringLiteral("203.0.113.9"), QStringLiteral("10.1.2.3"), Settings);
    EXPECT_EQ(Relay->RouteNames(),
              (std::vector<std::string>{"Office office.example:1000", "Campus campus.example:1002 OAuth",
                                        "Wide wide.example:1004", "Default default.example:587"}));
    // A profile picked by hand is the user's choice: no other server is tried behind it.
    Live->SelectIndex(1, Settings);
    EXPECT_EQ(Relay->RouteNames(), std::vector<std::string>{"Hotel hotel.example:1001"});
}

TEST_F(PWPortForwardSelectTest, SelectIndexOutsideTheListChangesNothing) {
    Fill(*Live, {{"Home", "192.168.1.0", "255.255.255.0"}});
    ASSERT_TRUE(Live->SelectIndex(0, Settings));
    Relay->TakeCalls();
    for (int index : {-1, 1, 5}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(Live->SelectIndex(index, Settings));
        EXPECT_EQ(SelectedName(), QStringLiteral("Home"));
        EXPECT_TRUE(Relay->TakeCalls().empty());
        EXPECT_EQ(Relay->CurrentDestination(), TestRelayListener::Pair("home.example", 1000));
    }
}

TEST_F(PWPortForwardSelectTest, NoProfileSetsTheWebProxyFromTheSettings) {
    Settings.ProxySettings.UseProxy = true;
    Settings.ProxySettings.Proxy = QStringLiteral("proxy.example");
    Settings.ProxySettings.ProxyPort = 3128;
    Settings.ProxySettings.ProxyUsername = QStringLiteral("me");
    Settings.ProxySettings.ProxyPassword = QStringLiteral("secret");
    EXPECT_FALSE(Live->AutoSelect(QStringLiteral("1.2.3.4"), QString(), Settings));
    EXPECT_EQ(GlobalProxySettings, Settings.ProxySettings);
    EXPECT_EQ(Texts.TakeLog(), QStringList{QStringLiteral("Using Proxy server: proxy.example")});

    Settings.ProxySettings.UseProxy = false;
    EXPECT_FALSE(Live->AutoSelect(QStringLiteral("1.2.3.4"), QString(), Settings));
    PWProxySettings empty;
    empty.Clear();
    EXPECT_EQ(GlobalProxySettings, empty);
    EXPECT_EQ(GlobalProxySettings.ProxyPort, 0);
    EXPECT_TRUE(Texts.TakeLog().isEmpty());

    // An active profile leaves the web proxy alone.
    GlobalProxySettings.Proxy = QStringLiteral("kept");
    Live->DefaultProfile.Server = QStringLiteral("10.0.0.5");
    EXPECT_TRUE(Live->AutoSelect(QStringLiteral("1.2.3.4"), QString(), Settings));
    EXPECT_EQ(GlobalProxySettings.Proxy, QStringLiteral("kept"));
}

TEST_F(PWPortForwardSelectTest, FailuresReachTheCallerWithTheirReason) {
    struct Case {
        const char *Name;
        qint32 ListenPort;
        qint32 ServerPort;
        const char *StartFailure;
        const char *Reason;
        TestRelayListener::Pair Destination;
    };
    const std::vector<Case> cases{
        {"listener does not start", 25, 587, "Port 25 is taken", "Port 25 is taken", {"home.example", 587}},
        {"listen port 0", 0, 587, "", "Listen to port is out of range: 0", {"home.example", 587}},
        {"listen port 65536", 65536, 587, "", "Listen to port is out of range: 65536", {"home.example", 587}},
        {"server port -1", 25, -1, "", "Server port is out of range: -1", {"", 0}},
        {"server port 70000", 25, 70000, "", "Server port is out of range: 70000", {"", 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        PWPortForward live(std::make_unique<TestRelayListener>(), &Workgroups);
        auto *relay = static_cast<TestRelayListener *>(live.Listener());
        relay->FailStarts(c.StartFailure);
        Fill(live, {{"Home", "192.168.1.0", "255.255.255.0"}});
        live.Item(0)->Port = c.ServerPort;
        live.Item(0)->UseWorkgroup = true;
        Settings.Port = c.ListenPort;
        try {
            live.SelectIndex(0, Settings);
            ADD_FAILURE() << "no failure";
        } catch (const PWActivationError &failure) {
            EXPECT_EQ(failure.Reason(), QString::fromLatin1(c.Reason));
        }
        EXPECT_EQ(live.Selected(), live.Item(0));
        EXPECT_EQ(relay->CurrentDestination(), c.Destination);
        EXPECT_TRUE(Workgroups.TakeJoins().isEmpty());
    }
}

TEST_F(PWPortForwardSelectTest, MatchedProfileThatFailsFallsBackAfterErrorParsing) {
    Fill(*Live, {{"Home", "192.168.1.0", "255.255.255.0"}});
    Live->Item(0)->Port = 0x10000;
    Live->DefaultProfile.Server = QStringLiteral("10.0.0.5");
    EXPECT_TRUE(Live->AutoSelect(QString(), QStringLiteral("192.168.1.5"), Settings));
    EXPECT_EQ(SelectedName(), QStringLiteral("Default"));
    EXPECT_EQ(Texts.TakeLog(), QStringList{ErrorParsing});

    // The fallback meets the same failure, which reaches the caller.
    Relay->FailStarts("taken");
    EXPECT_THROW(Live->AutoSelect(QString(), QStringLiteral("192.168.1.5"), Settings), PWActivationError);
    EXPECT_EQ(Texts.TakeLog(), QStringList{ErrorParsing});
}

TEST_F(PWPortForwardSelectTest, WorkgroupIsSwitchedAtEveryActivationThatAsks) {
    Fill(*Live, {{"Home", "192.168.1.0", "255.255.255.0"}, {"Office", "10.0.0.0", "255.0.0.0"}});
    Live->Item(1)->UseWorkgroup = true;
    Live->Item(1)->Workgroup = QStringLiteral("office");
    Live->SelectIndex(0, Settings);
    EXPECT_TRUE(Workgroups.TakeJoins().isEmpty());
    Live->SelectIndex(1, Settings);
    EXPECT_EQ(Workgroups.TakeJoins(), QStringList{QStringLiteral("OFFICE")});
    EXPECT_EQ(Texts.TakeLog(), QStringList{QStringLiteral("Selected Workgroup: OFFICE")});
    // Already a member: one query, nothing joined or logged.
    Live->SelectIndex(1, Settings);
    EXPECT_TRUE(Workgroups.TakeJoins().isEmpty());
    EXPECT_TRUE(Texts.TakeLog().isEmpty());
    // A refused join is tried again at the next activation.
    Workgroups.Current = QStringLiteral("HOME");
    Workgroups.RefuseJoins = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Live->SelectIndex(1, Settings);
        EXPECT_EQ(Workgroups.TakeJoins(), QStringList{QStringLiteral("OFFICE")});
        EXPECT_EQ(Texts.TakeLog(), QStringList{QStringLiteral("Error, could not join Workgroup: OFFICE")});
    }
}

TEST_F(PWPortForwardSelectTest, WorkingCopyOnlyRecordsTheSelection) {
    PWPortForward copy(nullptr, &Workgroups);
    Fill(copy, {{"Home", "192.168.1.0", "255.255.255.0"}});
    copy.Item(0)->UseWorkgroup = true;
    Settings.ProxySettings.UseProxy = true;
    EXPECT_EQ(copy.Listener(), nullptr);
    EXPECT_TRUE(copy.SelectIndex(0, Settings));
    EXPECT_EQ(copy.Selected(), copy.Item(0));
    EXPECT_FALSE(copy.Activate(nullptr, Settings));
    EXPECT_TRUE(Workgroups.TakeJoins().isEmpty());
    EXPECT_TRUE(Texts.TakeLog().isEmpty());
}

TEST_F(PWPortForwardSelectTest, ConnectionsNeverSeeAMixedDestination) {
    Fill(*Live, {{"Home", "192.168.1.0", "255.255.255.0"}, {"Office", "10.0.0.0", "255.0.0.0"}});
    const std::vector<TestRelayListener::Pair> allowed{
        {"", 0}, {"home.example", 1000}, {"office.example", 1001}, {"", 1000}, {"", 1001}};
    std::atomic<bool> done = false;
    std::atomic<int> mixed = 0, reads = 0;
    std::vector<std::thread> connections;
    for (int reader = 0; reader < 4; ++reader) {
        connections.emplace_back([&] {
            while (!done) {
                const auto pair = Relay->CurrentDestination();
                if (std::find(allowed.begin(), allowed.end(), pair) == allowed.end())
                    ++mixed;
                ++reads;
            }
        });
    }
    for (int round = 0; round < 3000; ++round) {
        Live->SelectIndex(round % 2, Settings);
        if (round % 7 == 0)
            Live->Activate(nullptr, Settings);
    }
    while (reads < 1000)
        std::this_thread::yield();
    done = true;
    for (auto &thread : connections)
        thread.join();
    EXPECT_EQ(mixed, 0);
}

// Home routers share address ranges: a profile that names its network (Wi-Fi name, gateway, domain) is
// chosen before one that matches only by address, and only where everything it names is there.
TEST_F(PWPortForwardSelectTest, ProfilesNamingTheirNetworkComeFirstAndNeedAllTheyName) {
    Fill(*Live, {{"Home", "192.168.1.0", "255.255.255.0"},
                 {"Office", "0.0.0.0", "0.0.0.0"},
                 {"Cafe", "192.168.1.0", "255.255.255.0"}});
    Live->Item(1)->Gateway = QStringLiteral("02-42-AC-11-00-07");
    Live->Item(2)->WiFi = QStringLiteral("Cafe Guest");
    Live->Item(2)->DNSDomain = QStringLiteral("cafe.example.");
    struct Case {
        PWNetworkFacts Facts;
        const char *Selected;
    };
    const std::vector<Case> cases{
        {{}, "Home"},
        {{QString(), QStringLiteral("02:42:ac:11:00:07"), QString()}, "Office"},
        {{QString(), QStringLiteral("02:42:ac:11:00:08"), QString()}, "Home"},
        {{QStringLiteral("Cafe Guest"), QString(), QStringLiteral("cafe.example")}, "Cafe"},
        {{QStringLiteral("Cafe Guest"), QString(), QStringLiteral("elsewhere.example")}, "Home"},
        {{QStringLiteral("cafe guest"), QString(), QStringLiteral("cafe.example")}, "Home"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Selected);
        Live->AutoSelect(QString(), QStringLiteral("192.168.1.20"), Settings, row.Facts);
        EXPECT_EQ(SelectedName(), QLatin1String(row.Selected));
    }
}
