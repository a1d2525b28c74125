#include "PWPortForward.h"

#include "ForwardTestSupport.h"
#include "PWActivationError.h"
#include "PWSettings.h"
#include "QtApp.h"
#include "RelayTestKit.h"

#include <gtest/gtest.h>

using namespace RelayTestKit;

namespace {
// A port that was free a moment ago; the profile list takes listening ports from the settings.
uint16_t FreePort() {
    uint16_t port = 0;
    Fd probe = ClosedPort(port);
    return port;
}

std::unique_ptr<PWPortForwardItem> Profile(const char *name, uint16_t serverPort, const char *ip, const char *mask) {
    auto profile = std::make_unique<PWPortForwardItem>();
    profile->Name = QString::fromLatin1(name);
    profile->Server = QStringLiteral("127.0.0.1");
    profile->Port = serverPort;
    profile->IP = QString::fromLatin1(ip);
    profile->Mask = QString::fromLatin1(mask);
    return profile;
}

class PWPortForwardRelayTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        Settings.Port = FreePort();
        Live.Add(Profile("Home", HomeServer.Port(), "192.168.1.0", "255.255.255.0"));
        Live.Add(Profile("Office", OfficeServer.Port(), "10.0.0.0", "255.0.0.0"));
    }

    std::string Reply() {
        std::string hash;
        EXPECT_TRUE(Exchange(uint16_t(Settings.Port), "EHLO laptop\r\nQUIT\r\n", hash));
        return hash;
    }

    EnglishTextsAndLog Texts;
    RecordingWorkgroups Workgroups;
    Recorder Relay;
    TestServer HomeServer{ExchangeBehaviour("220 home\r\n")};
    TestServer OfficeServer{ExchangeBehaviour("220 office\r\n")};
    PWSettings Settings;
    PWPortForward Live{MakeRelayListener(Relay.Services()), &Workgroups};
};
} // namespace

TEST_F(PWPortForwardRelayTest, ActivationPointsTheRealRelayAtTheProfilesServer) {
    EXPECT_TRUE(Live.AutoSelect(QString(), QStringLiteral("192.168.1.5"), Settings));
    EXPECT_EQ(Live.Listener()->BoundPort(), Settings.Port);
    EXPECT_EQ(Reply(), Sha256("220 home\r\n"));

    EXPECT_TRUE(Live.AutoSelect(QStringLiteral("10.1.2.3"), QString(), Settings));
    EXPECT_EQ(Live.SelectedServerText(), QStringLiteral("Office [127.0.0.1]"));
    EXPECT_EQ(Reply(), Sha256("220 office\r\n"));

    // No profile: the relay keeps listening and tells local clients so.
    EXPECT_FALSE(Live.AutoSelect(QStringLiteral("8.8.8.8"), QString(), Settings));
    EXPECT_TRUE(Live.Listener()->IsRunning());
    Fd client = Connect("127.0.0.1", uint16_t(Settings.Port));
    ASSERT_TRUE(client.Valid());
    bool eof = false;
    EXPECT_EQ(ReadAll(client.Get(), eof), "Portwend: No destination server selected, please configure.\r\n");
    EXPECT_TRUE(eof);
}

TEST_F(PWPortForwardRelayTest, TakenPortIsAnActivationFailureWithItsReason) {
    Live.SelectIndex(0, Settings);
    PWPortForward second(MakeRelayListener(Relay.Services()), &Workgroups);
    second.Add(Profile("Home", HomeServer.Port(), "192.168.1.0", "255.255.255.0"));
    try {
        second.SelectIndex(0, Settings);
        ADD_FAILURE() << "the second listener started on a taken port";
    } catch (const PWActivationError &failure) {
        EXPECT_FALSE(failure.Reason().isEmpty());
        EXPECT_EQ(second.ListenError(), failure.Reason()) << "kept for the status window";
    }
    EXPECT_FALSE(second.Listener()->IsRunning());
    EXPECT_TRUE(Live.ListenError().isEmpty());
    EXPECT_EQ(Reply(), Sha256("220 home\r\n")); // the first one goes on
}
