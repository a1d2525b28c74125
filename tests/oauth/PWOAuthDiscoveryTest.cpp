// Reading an authorization server's metadata: a real oidc-provider on loopback, and a scripted
// server for the documents a real one does not send.
#include "PWOAuthDiscovery.h"
#include "PWOAuthRequest.h"

#include "QtApp.h"
#include "TestAuthorizationServer.h"
#include "TestHttpServer.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

namespace {
// One Discover answer: the failure code and whatever endpoints came with it.
struct Discovered {
    PWOAuthDiscovery::Failure Failure = PWOAuthDiscovery::Failure::None;
    OAuthEndpoints Endpoints;
};

// Runs discovery with a manager that lives only for this call and processes events until the
// callback answers. If it never answers, the test fails and Unreachable is returned with empty
// endpoints.
Discovered Discover(const QUrl &issuer) {
    QNetworkAccessManager manager;
    std::optional<Discovered> answer;
    PWOAuthDiscovery::Discover(manager, issuer, nullptr,
                               [&](PWOAuthDiscovery::Failure failure, const OAuthEndpoints &endpoints) {
                                   answer = Discovered{failure, endpoints};
                               });
    EXPECT_TRUE(ProcessUntil([&] { return answer.has_value(); }));
    return answer.value_or(Discovered{PWOAuthDiscovery::Failure::Unreachable, {}});
}

// The system picks a free loopback port for port 0. The port is released when probe is destroyed
// on return, so a connection to it finds nothing listening.
int ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}
} // namespace

// The issuer found must equal the one asked for. The endpoint paths are checked, and so is S256
// PKCE support read from the metadata.
TEST(PWOAuthDiscovery, ReadsTheEndpointsOfARealServer) {
    EnsureQtApp();
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();

    const Discovered found = Discover(server.Issuer);
    ASSERT_EQ(found.Failure, PWOAuthDiscovery::Failure::None);
    EXPECT_EQ(found.Endpoints.Issuer, server.Issuer);
    EXPECT_EQ(found.Endpoints.Token.path(), QStringLiteral("/token"));
    EXPECT_EQ(found.Endpoints.Authorization.path(), QStringLiteral("/auth"));
    EXPECT_EQ(found.Endpoints.DeviceAuthorization.path(), QStringLiteral("/device/auth"));
    EXPECT_TRUE(found.Endpoints.PkceS256);

    // The same server under another name: its documents name another issuer.
    QUrl otherName = server.Issuer;
    // Only the host changes, so the documents still name the original issuer and are rejected as a
    // Mismatch.
    otherName.setHost(QStringLiteral("localhost"));
    EXPECT_EQ(Discover(otherName).Failure, PWOAuthDiscovery::Failure::Mismatch);
}

TEST(PWOAuthDiscovery, FallsBackToOpenIdAndRefusesWhatItCannotTrust) {
    EnsureQtApp();
    QByteArray openId;
    // Only the OpenID configuration path is served; every other path gets 404, so success shows
    // the fallback to it. openId is captured by reference, so each case below changes what is
    // served.
    TestHttpServer server([&](const TestHttpRequest &request) {
        if (request.Target == "/.well-known/openid-configuration")
            return TestHttpResponse::Text(200, openId);
        return TestHttpResponse::Text(404, "{\"error\":\"not_found\"}");
    });
    const QUrl issuer(server.Url(QString()));
    const QByteArray good = "{\"issuer\":\"" + issuer.toString().toUtf8() + "\",\"token_endpoint\":\"" +
                            server.Url(QStringLiteral("/token")).toUtf8() + "\"}";
    openId = good;
    const Discovered found = Discover(issuer);
    ASSERT_EQ(found.Failure, PWOAuthDiscovery::Failure::None);
    EXPECT_EQ(found.Endpoints.Token, QUrl(server.Url(QStringLiteral("/token"))));
    // With only an issuer and a token endpoint, the authorization endpoint stays empty and S256
    // stays false.
    EXPECT_TRUE(found.Endpoints.Authorization.isEmpty());
    EXPECT_FALSE(found.Endpoints.PkceS256);

    // The too-long document is the good one with an extra field of OAuthMaxResponseBytes
    // characters. It is valid JSON yet over the limit, and is refused as NoMetadata.
    const struct {
        const char *Case;
        QByteArray Document;
        PWOAuthDiscovery::Failure Expected;
    } cases[] = {
        {"token endpoint in the clear elsewhere",
         "{\"issuer\":\"" + issuer.toString().toUtf8() + "\",\"token_endpoint\":\"http://example.com/token\"}",
         PWOAuthDiscovery::Failure::Mismatch},
        {"no token endpoint", "{\"issuer\":\"" + issuer.toString().toUtf8() + "\"}",
         PWOAuthDiscovery::Failure::NoMetadata},
        {"not JSON", "<html>sign in</html>", PWOAuthDiscovery::Failure::NoMetadata},
        {"too long", good.chopped(1) + ",\"x\":\"" + QByteArray(OAuthMaxResponseBytes, 'x') + "\"}",
         PWOAuthDiscovery::Failure::NoMetadata},
    };
    for (const auto &c : cases) {
        openId = c.Document;
        EXPECT_EQ(Discover(issuer).Failure, c.Expected) << c.Case;
    }

    // An http issuer on another host, and an issuer that carries a query, are both refused as
    // BadIssuer.
    EXPECT_EQ(Discover(QUrl(QStringLiteral("http://example.com"))).Failure, PWOAuthDiscovery::Failure::BadIssuer);
    EXPECT_EQ(Discover(QUrl(QStringLiteral("https://example.com/?tenant=x"))).Failure,
              PWOAuthDiscovery::Failure::BadIssuer);
    // A loopback port with nothing listening gives Unreachable.
    EXPECT_EQ(Discover(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort()))).Failure,
              PWOAuthDiscovery::Failure::Unreachable);
}

// Microsoft's tenant-independent documents name a template issuer; only those issuers accept it.
TEST(PWOAuthDiscovery, TakesMicrosoftsTenantTemplateOnlyForItsTenantIndependentIssuers) {
    // Read is called directly on a document built in memory, with no network involved. The
    // document names a template issuer containing {tenantid}.
    const QJsonObject document{
        {QStringLiteral("issuer"), QStringLiteral("https://login.microsoftonline.com/{tenantid}/v2.0")},
        {QStringLiteral("token_endpoint"),
         QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token")},
    };
    const struct {
        const char *Issuer;
        PWOAuthDiscovery::Failure Expected;
    } cases[] = {
        {"https://login.microsoftonline.com/common/v2.0", PWOAuthDiscovery::Failure::None},
        {"https://login.microsoftonline.com/organizations/v2.0", PWOAuthDiscovery::Failure::None},
        {"https://login.microsoftonline.com/consumers/v2.0", PWOAuthDiscovery::Failure::None},
        {"https://login.microsoftonline.com/0d9a4d2c-9d2e-4b8e-a9a4-1f5e3c8d7b6a/v2.0",
         PWOAuthDiscovery::Failure::Mismatch},
        {"https://login.microsoftonline.com.example.org/common/v2.0", PWOAuthDiscovery::Failure::Mismatch},
        {"https://accounts.example.com/common/v2.0", PWOAuthDiscovery::Failure::Mismatch},
    };
    // Only the three tenant-independent issuers accept the template. A specific tenant, a
    // lookalike host and another host give Mismatch. When a case is accepted, the endpoints keep
    // the issuer asked for rather than the template.
    for (const auto &c : cases) {
        OAuthEndpoints endpoints;
        const QUrl issuer(QString::fromLatin1(c.Issuer));
        EXPECT_EQ(PWOAuthDiscovery::Read(issuer, document, endpoints), c.Expected) << c.Issuer;
        if (c.Expected == PWOAuthDiscovery::Failure::None) {
            EXPECT_EQ(endpoints.Issuer, issuer) << c.Issuer;
        }
    }
}
