/*
 * Drives PWIPNumbers with fakes: a ListedAddresses source for local addresses, EchoServices in
 * place of the two echo services, a scripted ICMP prober for trace routes, and an in-memory store
 * for registry values. The fixture's Sources bundles these, so every PWIPNumbers built in a test
 * reads Local and Store, which the tests change between calls. Table scenarios feed Refresh one
 * Step at a time and check its result, the facts it leaves and how many URLs it fetched. Other
 * tests cover address filtering, the ignore list in the registry, trace-route mode, and real HTTP
 * servers reached directly and through an authenticating proxy.
 */
#include "PWIPNumbers.h"

#include "EnglishTextsAndLog.h"
#include "FakeIcmpProber.h"
#include "PWProxySettings.h"
#include "QtApp.h"
#include "TestHttpServer.h"
#include "TestTinyproxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

// Address source whose answer the test sets through Listed. With Fails set it throws instead, and
// PWIPNumbers treats that as a failed listing rather than an empty one.
class ListedAddresses final : public PWAddressSource {
public:
    QStringList LocalAddresses() override {
        if (Fails)
            throw std::runtime_error("no interfaces");
        return Listed;
    }
    QStringList Listed;
    bool Fails = false;
};

// The echo services as the detector sees them: an answer per service, every URL asked recorded.
struct EchoServices {
    QString Plain;
    QString Xml;
    QStringList Asked;

    // The returned fetcher captures this, so the EchoServices must outlive any PWIPNumbers built
    // from it. Each URL is first appended to Asked; a URL containing "/simpleip.php?v=" gets
    // Plain, and every other URL gets Xml.
    std::function<QString(const QString &)> Fetch() {
        return [this](const QString &url) {
            Asked.append(url);
            return url.contains(QLatin1String("/simpleip.php?v=")) ? Plain : Xml;
        };
    }
};

// Inputs and expectations for one Refresh call. Local is what the address source lists and Force
// is passed to Refresh. Changed is the expected result; Online, Internal and External are the
// expected fields afterwards; Requests is how many URLs must be fetched during that call.
struct Step {
    QStringList Local;
    QString Plain; // the product service's body (as FetchUrl gives it)
    QString Xml;   // the outside service's body
    bool Force;
    bool Changed;
    bool Online;
    QString Internal;
    QString External;
    int Requests;
};

// Steps run in order on one PWIPNumbers, so each step's expectations depend on the state the
// earlier steps left.
struct Scenario {
    const char *Name;
    QStringList Ignore;
    std::vector<Step> Steps;
};

const QString XmlIp = QStringLiteral("<r>\r\n<ip>81.2.3.4</ip>\r\n</r>\r\n");
// Carries both an ip and a proxy, so a lookup that reaches the XML service yields 10.9.8.7.
const QString XmlProxy = QStringLiteral("<r><ip>81.2.3.4</ip><proxies><proxy>10.9.8.7</proxy></proxies></r>\r\n");

class PWIPNumbersTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureQtApp(); }
    // When no script is given, a fresh FakeIcmpScript with no answers is used, so a trace route
    // finds no hops.
    PWDetectionSources Sources(EchoServices &echo, std::shared_ptr<FakeIcmpScript> script = {}) {
        if (!script)
            script = std::make_shared<FakeIcmpScript>();
        return {Local, echo.Fetch(), FakeIcmpProber::Factory(script), &Store, nullptr};
    }
    // Shared by every PWIPNumbers a test builds; tests change Listed and Fails to decide what the
    // next listing returns.
    std::shared_ptr<ListedAddresses> Local = std::make_shared<ListedAddresses>();
    // In-memory registry store. TBRegistry objects opened on it are where the tests write the
    // hosts and ignore entries that PWIPNumbers then reads.
    TBMemoryStore Store;
};

} // namespace

TEST_F(PWIPNumbersTest, ListsLocalAddressesThroughTheFilters) {
    EchoServices echo;
    PWIPNumbers numbers(QStringLiteral("1.0.0.0"), Sources(echo));
    Local->Listed = {"127.0.0.1", "169.254.10.3", "0.0.0.0", "10.1.2.3", "192.168.0.5", "127.0.0.2", "01.2.3.4"};
    numbers.IgnoreList = {"192.168.0.5"};
    // The list is replaced, not appended to, so "stale" must not survive.
    QStringList list{"stale"};
    numbers.ListLocalAddresses(list, true);
    EXPECT_EQ(list, (QStringList{"10.1.2.3", "127.0.0.2"}));
    numbers.ListLocalAddresses(list, false);
    EXPECT_EQ(list, (QStringList{"10.1.2.3", "192.168.0.5", "127.0.0.2"}));
    // A throwing source leaves the list empty rather than stale.
    Local->Fails = true;
    numbers.ListLocalAddresses(list, false);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(PWIPNumbersTest, RefreshFollowsTheSteps) {
    // Longer than any dotted IPv4 text, so it cannot pass as an address.
    const QString error18 = QStringLiteral("<h1>Bad Gateway</h1>\r\n");
    // With the same addresses and no force, Refresh fetches nothing unless ExternalIP is empty or
    // the address list changed. A forced refresh fetches again while there are usable addresses.
    // The XML service is asked only when the plain answer is blank after trimming. So a non-blank
    // answer that is no IPv4 address (too long, too short, IPv6, five parts, 256) leaves
    // ExternalIP empty after a single request. Only the first usable address becomes InternalIP,
    // so a change in the second one triggers a lookup but no change. With no usable address,
    // Online is false and nothing is fetched, even when forced.
    const std::vector<Scenario> scenarios = {
        {"filters",
         {},
         {{{"127.0.0.1", "169.254.10.3", "0.0.0.0", "10.1.2.3"},
           " 81.2.3.4\r\n",
           "",
           false,
           true,
           true,
           "10.1.2.3",
           "81.2.3.4",
           1}}},
        {"ignore list",
         {"192.168.0.5"},
         {{{"192.168.0.5", "10.0.0.7"}, "81.2.3.4\r\n", "", false, true, true, "10.0.0.7", "81.2.3.4", 1}}},
        {"steady, forced, changed and unchanged",
         {},
         {{{"10.0.0.1"}, "81.2.3.4\r\n", "", false, true, true, "10.0.0.1", "81.2.3.4", 1},
          {{"10.0.0.1"}, "81.2.3.4\r\n", "", false, false, true, "10.0.0.1", "81.2.3.4", 0},
          {{"10.0.0.1"}, "81.2.3.5\r\n", "", true, true, true, "10.0.0.1", "81.2.3.5", 1},
          {{"10.0.0.1"}, "81.2.3.5\r\n", "", true, false, true, "10.0.0.1", "81.2.3.5", 1}}},
        {"second address changes",
         {},
         {{{"10.0.0.1", "10.0.0.2"}, "81.2.3.4\r\n", "", false, true, true, "10.0.0.1", "81.2.3.4", 1},
          {{"10.0.0.1", "10.0.0.3"}, "81.2.3.4\r\n", "", false, false, true, "10.0.0.1", "81.2.3.4", 1}}},
        {"first address changes",
         {},
         {{{"10.0.0.1", "10.0.0.2"}, "81.2.3.4\r\n", "", false, true, true, "10.0.0.1", "81.2.3.4", 1},
          {{"10.0.0.2"}, "81.2.3.4\r\n", "", false, true, true, "10.0.0.2", "81.2.3.4", 1}}},
        {"answer too long",
         {},
         {{{"10.0.0.1"}, "81.2.3.4\r\n", "", false, true, true, "10.0.0.1", "81.2.3.4", 1},
          {{"10.0.0.1"}, error18, "", true, true, true, "10.0.0.1", "", 1},
          {{"10.0.0.1"}, error18, "", false, true, true, "10.0.0.1", "", 1}}},
        {"answer too short", {}, {{{"10.0.0.1"}, "1.2.3\r\n", "", false, true, true, "10.0.0.1", "", 1}}},
        {"answers of an address's length that are no IPv4 address",
         {},
         {{{"10.0.0.1"}, "2001:db8::7\r\n", "", false, true, true, "10.0.0.1", "", 1},
          {{"10.0.0.1"}, "81.2.3.4.5\r\n", "", true, true, true, "10.0.0.1", "", 1},
          {{"10.0.0.1"}, "81.2.3.256\r\n", "", true, true, true, "10.0.0.1", "", 1}}},
        {"going offline",
         {},
         {{{"10.0.0.1"}, "81.2.3.4\r\n", "", false, true, true, "10.0.0.1", "81.2.3.4", 1},
          {{}, "81.2.3.4\r\n", "", false, true, false, "", "", 0},
          {{}, "81.2.3.4\r\n", "", false, false, false, "", "", 0},
          {{}, "81.2.3.4\r\n", "", true, false, false, "", "", 0}}},
        {"only unusable addresses",
         {},
         {{{"127.0.0.1", "169.254.1.1"}, "81.2.3.4\r\n", "", false, false, false, "", "", 0}}},
        {"outside service, ip", {}, {{{"10.0.0.1"}, "", XmlIp, false, true, true, "10.0.0.1", "81.2.3.4", 2}}},
        {"outside service, proxy",
         {},
         {{{"10.0.0.1"}, " \r\n", XmlProxy, false, true, true, "10.0.0.1", "10.9.8.7", 2}}},
        {"outside service, malformed",
         {},
         {{{"10.0.0.1"}, "", "<r><ip>81.2.3.4</r>", false, true, true, "10.0.0.1", "", 2}}},
        {"both services silent, asked again",
         {},
         {{{"10.0.0.1"}, "", "", false, true, true, "10.0.0.1", "", 2},
          {{"10.0.0.1"}, "", "", false, false, true, "10.0.0.1", "", 2},
          {{"10.0.0.1"}, "81.2.3.4\r\n", "", false, true, true, "10.0.0.1", "81.2.3.4", 1}}},
    };
    for (const auto &scenario : scenarios) {
        EchoServices echo;
        // Each scenario starts with a fresh PWIPNumbers that has seen no listing; the version
        // given here ends up in the plain service's URL.
        PWIPNumbers numbers(QStringLiteral("1.2.0.17"), Sources(echo));
        numbers.IgnoreList = scenario.Ignore;
        PWSettings settings;
        for (std::size_t i = 0; i < scenario.Steps.size(); ++i) {
            SCOPED_TRACE(std::string(scenario.Name) + ", step " + std::to_string(i + 1));
            const Step &step = scenario.Steps[i];
            Local->Listed = step.Local;
            echo.Plain = step.Plain;
            echo.Xml = step.Xml;
            // Cleared so Requests counts only this step's fetches.
            echo.Asked.clear();
            EXPECT_EQ(numbers.Refresh(step.Force, settings), step.Changed);
            EXPECT_EQ(numbers.Online, step.Online);
            EXPECT_EQ(numbers.InternalIP, step.Internal);
            EXPECT_EQ(numbers.ExternalIP, step.External);
            EXPECT_EQ(echo.Asked.size(), step.Requests);
        }
    }
}

TEST_F(PWIPNumbersTest, RefreshKeepsAddressesAsTheMemoryOfTheLastListing) {
    // The plain service answers, the XML service is silent, and Asked starts empty.
    EchoServices echo{"81.2.3.4\r\n", "", {}};
    PWIPNumbers numbers(QString(), Sources(echo));
    Local->Listed = {"10.0.0.1", "169.254.0.9", "10.0.0.2"};
    // The 169.254 address is filtered out of Addresses as well.
    numbers.Refresh(false, PWSettings());
    EXPECT_EQ(numbers.Addresses, (QStringList{"10.0.0.1", "10.0.0.2"}));
    Local->Listed.clear();
    // An empty listing is a real change: Online goes false and Addresses empties, unlike the
    // failed listing in the next test.
    EXPECT_TRUE(numbers.Refresh(false, PWSettings()));
    EXPECT_TRUE(numbers.Addresses.isEmpty());
    EXPECT_FALSE(numbers.Online);
}

// A listing that fails (out of descriptors) is not "off-line": what was known stays, for forced
// checks too, and the failure is logged once until the listing works again.
TEST_F(PWIPNumbersTest, FailedListingKeepsTheLastNetworkAndSaysWhyOnce) {
    EnglishTextsAndLog texts;
    EchoServices echo{"81.2.3.4\r\n", "", {}};
    PWIPNumbers numbers(QString(), Sources(echo));
    Local->Listed = {"10.0.0.1"};
    ASSERT_TRUE(numbers.Refresh(false, PWSettings()));
    // Drops what the first refresh logged, so the check below sees only the failure message.
    texts.TakeLog();
    Local->Fails = true;
    // Three failed refreshes, one of them forced; each returns false and keeps every known fact.
    for (const bool force : {false, true, false}) {
        EXPECT_FALSE(numbers.Refresh(force, PWSettings()));
        EXPECT_TRUE(numbers.Online);
        EXPECT_EQ(numbers.Addresses, QStringList{"10.0.0.1"});
        EXPECT_EQ(numbers.InternalIP, "10.0.0.1");
        EXPECT_EQ(numbers.ExternalIP, "81.2.3.4");
    }
    EXPECT_EQ(texts.TakeLog(),
              QStringList{"Could not list the local addresses; the last known network stays: no interfaces"});
    Local->Fails = false;
    // A working listing with unchanged addresses reports no change, but it ends the failure, so
    // the next failure is logged anew.
    EXPECT_FALSE(numbers.Refresh(false, PWSettings()));
    Local->Fails = true;
    numbers.Refresh(false, PWSettings());
    EXPECT_EQ(texts.TakeLog().size(), 1) << "a new failure after a working listing is said again";
}

TEST_F(PWIPNumbersTest, TraceRouteModeTreatsANewRouteAsAReasonToLookAgain) {
    EchoServices echo{"81.2.3.4\r\n", "", {}};
    auto script = std::make_shared<FakeIcmpScript>();
    script->Answers = {{1, "10.77.1.1"}, {2, "10.77.2.2"}};
    PWIPNumbers numbers(QString(), Sources(echo, script));
    PWSettings settings;
    // Selects trace-route mode, in which the route to TraceRouteDestination is probed before
    // Refresh decides whether to look up the address.
    settings.IPUpdateType = 1;
    settings.TraceRouteDestination = QStringLiteral("h2.example");
    settings.TraceRouteMaxTTL = 2;
    Local->Listed = {"10.0.0.1"};

    // The first refresh returns true and records the hops in order; the last probe went to the
    // configured destination.
    EXPECT_TRUE(numbers.Refresh(false, settings));
    EXPECT_EQ(numbers.Hops, (QStringList{"10.77.1.1", "10.77.2.2"}));
    EXPECT_EQ(script->Pings.back().Destination, "h2.example");
    echo.Asked.clear();
    EXPECT_FALSE(numbers.Refresh(false, settings)); // same route: no lookup
    EXPECT_TRUE(echo.Asked.isEmpty());

    // Only hop 2 differs, yet that is enough for one fetch. The result stays false because
    // Internal, External and Online are unchanged.
    script->Answers[2] = QStringLiteral("10.77.9.9"); // another route: lookup, but the facts stay
    EXPECT_FALSE(numbers.Refresh(false, settings));
    EXPECT_EQ(echo.Asked.size(), 1);
    EXPECT_EQ(numbers.Hops, (QStringList{"10.77.1.1", "10.77.9.9"}));

    script->Answers.clear(); // nothing answers: the hops stay, detection goes on by addresses
    echo.Asked.clear();
    // No hop answers, so the old Hops stay; with the addresses unchanged, nothing is fetched.
    EXPECT_FALSE(numbers.Refresh(false, settings));
    EXPECT_TRUE(echo.Asked.isEmpty());
    EXPECT_EQ(numbers.Hops, (QStringList{"10.77.1.1", "10.77.9.9"}));

    settings.IPUpdateType = 0; // other modes never trace
    const auto probes = script->Pings.size();
    // Even a forced refresh adds no probe once the mode is 0.
    numbers.Refresh(true, settings);
    EXPECT_EQ(script->Pings.size(), probes);
}

TEST_F(PWIPNumbersTest, LookupAsksBothServicesAtTheirHosts) {
    // Plain is empty, so each lookup goes on to the XML service and returns its ip.
    EchoServices echo{"", XmlIp, {}};
    PWIPNumbers numbers(QStringLiteral("1.2.0.17"), Sources(echo));
    EXPECT_EQ(numbers.LookupExternalIP(), "81.2.3.4");
    // Without registry values, both default hosts are used; the plain URL carries the version
    // given to the constructor.
    EXPECT_EQ(echo.Asked, (QStringList{QStringLiteral("http://www.portwend.org/simpleip.php?v=1.2.0.17"),
                                       QStringLiteral("http://xml.portwend.org/xml/")}));

    // The hosts are read from the store at each lookup, so writing them after construction still
    // redirects the next request.
    TBRegistry registry(KEY_ALL_ACCESS, Store);
    ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
    registry.WriteString(QStringLiteral("EchoServiceHost"), QStringLiteral("127.0.0.1:8081"));
    registry.WriteString(QStringLiteral("XmlEchoServiceHost"), QStringLiteral("echo.test"));
    echo.Asked.clear();
    // The plain answer is trimmed before it is returned.
    echo.Plain = QStringLiteral("\t81.2.3.9 \r\n");
    EXPECT_EQ(numbers.LookupExternalIP(), "81.2.3.9");
    echo.Plain.clear();
    // A blank plain answer falls back to the XML service at its configured host, which makes three
    // URLs in all.
    EXPECT_EQ(numbers.LookupExternalIP(), "81.2.3.4");
    EXPECT_EQ(echo.Asked, (QStringList{QStringLiteral("http://127.0.0.1:8081/simpleip.php?v=1.2.0.17"),
                                       QStringLiteral("http://127.0.0.1:8081/simpleip.php?v=1.2.0.17"),
                                       QStringLiteral("http://echo.test/xml/")}));
}

TEST_F(PWIPNumbersTest, IgnoreListLoadsUpToTheFirstGapAndAtMost101Entries) {
    TBRegistry registry(KEY_ALL_ACCESS, Store);
    ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
    // IgnoreIP_1 is missing, so loading stops after IgnoreIP_0 and IgnoreIP_2 is never read.
    registry.WriteString(QStringLiteral("IgnoreIP_0"), QStringLiteral("10.0.0.1"));
    registry.WriteString(QStringLiteral("IgnoreIP_2"), QStringLiteral("10.0.0.3"));
    EchoServices echo;
    PWIPNumbers numbers(QString(), Sources(echo));
    numbers.IgnoreList = {"old"};
    // Loading replaces the old list rather than merging into it.
    EXPECT_TRUE(numbers.LoadIgnoreList(registry));
    EXPECT_EQ(numbers.IgnoreList, QStringList{"10.0.0.1"});

    // Entries 0 to 105 with no gaps; only the first 101 (IgnoreIP_0 to IgnoreIP_100) are loaded.
    for (int i = 0; i <= 105; ++i)
        registry.WriteString(QStringLiteral("IgnoreIP_%1").arg(i), QStringLiteral("10.1.0.%1").arg(i));
    numbers.LoadIgnoreList(registry);
    ASSERT_EQ(numbers.IgnoreList.size(), 101);
    EXPECT_EQ(numbers.IgnoreList.last(), "10.1.0.100");

    registry.WriteInteger(QStringLiteral("IgnoreIP_1"), 7); // not a string: the list ends there
    numbers.LoadIgnoreList(registry);
    // Only IgnoreIP_0 comes before the integer value.
    EXPECT_EQ(numbers.IgnoreList, QStringList{"10.1.0.0"});

    // No key is opened on this registry; loading from it leaves the list empty.
    TBRegistry closed(KEY_READ, Store);
    numbers.LoadIgnoreList(closed);
    EXPECT_TRUE(numbers.IgnoreList.isEmpty());
}

TEST_F(PWIPNumbersTest, IgnoreListSaveReplacesEveryEntry) {
    TBRegistry registry(KEY_ALL_ACCESS, Store);
    ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
    for (int i = 0; i < 3; ++i)
        registry.WriteString(QStringLiteral("IgnoreIP_%1").arg(i), QStringLiteral("10.0.0.%1").arg(i));
    // An ignore entry in lower case beyond the current count, plus an unrelated value. Saving
    // removes the first and keeps the second.
    registry.WriteString(QStringLiteral("ignoreip_7"), QStringLiteral("10.0.0.7"));
    registry.WriteInteger(QStringLiteral("CheckSeconds"), 60);
    EchoServices echo;
    PWIPNumbers numbers(QString(), Sources(echo));
    numbers.IgnoreList = {"192.168.0.5"};
    // Every IgnoreIP_ value goes, whatever its index or letter case, and the single entry is then
    // written as IgnoreIP_0.
    EXPECT_TRUE(numbers.SaveIgnoreList(registry));
    QStringList names = registry.GetValueNames();
    names.sort(Qt::CaseInsensitive);
    EXPECT_EQ(names, (QStringList{"CheckSeconds", "IgnoreIP_0"}));
    numbers.LoadIgnoreList(registry);
    EXPECT_EQ(numbers.IgnoreList, QStringList{"192.168.0.5"});

    numbers.IgnoreList = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    Store.RefuseNthWrite(2); // a refused write keeps the stored list as it was, whole
    // The save still reports true. IgnoreIP_0 keeps the old entry, and no IgnoreIP_1 appears.
    EXPECT_TRUE(numbers.SaveIgnoreList(registry));
    EXPECT_EQ(ReadStringDef(registry, QStringLiteral("IgnoreIP_0")), "192.168.0.5");
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("IgnoreIP_1")));

    TBRegistry readOnly(KEY_READ, Store);
    readOnly.OpenKeyReadOnly(ProgramKeyPath);
    // Saving through a read-only registry is also expected to return true.
    EXPECT_TRUE(numbers.SaveIgnoreList(readOnly));
}

TEST_F(PWIPNumbersTest, PublicAddressFromRealServicesDirectAndThroughTheAuthenticatingProxy) {
    // Atomic because the server's handler reads it while the test sets it.
    std::atomic<bool> plainDown{false};
    // Serves the address only at the plain service's path with version 1.2.0.17. While plainDown
    // is set, or for any other path, it answers 404 with an HTML body.
    TestHttpServer plain([&](const TestHttpRequest &request) {
        if (plainDown || !request.Target.endsWith("/simpleip.php?v=1.2.0.17"))
            return TestHttpResponse::Text(404, "<html>not found</html>");
        return TestHttpResponse::Text(200, "81.2.3.4");
    });
    TestHttpServer xml([](const TestHttpRequest &request) {
        return request.Target.endsWith("/xml/") ? TestHttpResponse::Text(200, XmlProxy.toUtf8())
                                                : TestHttpResponse::Text(404, "");
    });
    TBRegistry registry(KEY_ALL_ACCESS, Store);
    ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
    registry.WriteString(QStringLiteral("EchoServiceHost"), plain.HostPort());
    registry.WriteString(QStringLiteral("XmlEchoServiceHost"), xml.HostPort());
    // Real fetching and probing, but with the fake address source and the in-memory store, so the
    // hosts written above point the fetches at the two test servers.
    PWDetectionSources sources = PWDetectionSources::System();
    sources.Addresses = Local;
    sources.Store = &Store;
    PWIPNumbers numbers(QStringLiteral("1.2.0.17"), sources);
    Local->Listed = {"10.0.0.1"};
    // The process-wide proxy settings start empty and are cleared again at the end, so other tests
    // are not sent through a proxy.
    GlobalProxySettings.Clear();

    EXPECT_TRUE(numbers.Refresh(false, PWSettings()));
    EXPECT_EQ(numbers.ExternalIP, "81.2.3.4");
    plainDown = true;
    // With the plain service answering 404, the forced refresh ends with the proxy entry from the
    // XML service.
    EXPECT_TRUE(numbers.Refresh(true, PWSettings()));
    EXPECT_EQ(numbers.ExternalIP, "10.9.8.7");
    plainDown = false;

    // Everything after this needs the proxy helper; without it the test stops here as skipped.
    if (const QString reason = TestTinyproxy::UnavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    TestTinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Running());
    GlobalProxySettings.UseProxy = true;
    GlobalProxySettings.Proxy = QStringLiteral("127.0.0.1");
    GlobalProxySettings.ProxyPort = tinyproxy.ListenPort();
    GlobalProxySettings.ProxyUsername = TestTinyproxy::User;
    GlobalProxySettings.ProxyPassword = TestTinyproxy::Password;
    const auto before = plain.Requests().size();
    EXPECT_TRUE(numbers.Refresh(true, PWSettings()));
    EXPECT_EQ(numbers.ExternalIP, "81.2.3.4");
    // Exactly one more request reached the plain server, this time through the proxy.
    EXPECT_EQ(plain.Requests().size(), before + 1);

    // A proxy refusing the credentials answers with its page; too long for an address, so no address.
    GlobalProxySettings.ProxyPassword = QStringLiteral("wrong");
    EXPECT_TRUE(numbers.Refresh(true, PWSettings()));
    EXPECT_EQ(numbers.ExternalIP, "");
    // The count did not grow: the proxy kept the request from reaching the server.
    EXPECT_EQ(plain.Requests().size(), before + 1);
    GlobalProxySettings.Clear();
}
