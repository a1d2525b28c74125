// The real program signs in to a mail server with OAuth 2.0 for a client that has no credentials: a
// real authorization server on loopback (oidc-provider, with access tokens that live seconds, so a test
// sees many expiries), a real SMTP server that takes a token only when the provider's introspection says
// it is good, and a real Secret Service holding the tokens. The test signs in itself, as a user would with
// a code on another device, and puts the tokens where a sign-in puts them.
#include "EnglishTextsAndLog.h"
#include "PWKeyring.h"
#include "PWOAuthClient.h"
#include "PWOAuthTokenStore.h"
#include "PortwendProcess.h"
#include "QtApp.h"
#include "TestSessionBus.h"

#include "../oauth/TestAuthorizationServer.h"

#include <optional>

namespace {
const QString Profile = QStringLiteral("Default");
const QString Introspector = QStringLiteral("mail-server:introspection-secret");
// Given to the provider as its access-token lifetime; each wait for a renewal or for a sign-in
// that ends allows twice this, 12 * 1000 * 2 = 24000 ms.
constexpr int AccessTokenSeconds = 12;

// SetUp builds the whole world in a fixed order: tools checked, bus and Secret Service up, then
// the provider, then the SMTP server, then a sign-in of the test's own. The tests then keep the
// sign-in's tokens, write the store, start the program and send through it. The SMTP server needs
// the provider's Issuer for its introspection URL, and SignIn needs both, so the order cannot
// change.
struct PortwendOAuth : PortwendProcessTest {
    EnglishTextsAndLog English; // the test names the catch-all profile's keyring entry as the program does
    TestSessionBus Bus;
    QProcess Provider;
    QUrl Issuer;
    OAuthEndpoints Endpoints;
    QProcess SmtpServer;
    quint16 SmtpPort = 0;
    QString Mailbox;
    OAuthTokens SignedIn; // what the test's own sign-in brought

    void SetUp() override {
        EnsureQtApp();
        // A tool that Runs does not report as working skips the test with that tool's reason,
        // rather than failing it.
        for (const auto &[tool, arguments, reason] :
             std::initializer_list<std::tuple<QString, QStringList, const char *>>{
                 {QStringLiteral("node"), {QStringLiteral("--version")}, "node (package nodejs) is missing"},
                 {QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")},
                  "python3-aiosmtpd is not installed (make deps)"},
                 {QStringLiteral("swaks"), {QStringLiteral("--version")}, "swaks is not installed (make deps)"},
                 {QStringLiteral("openssl"), {QStringLiteral("version")}, "openssl is not installed (make deps)"}})
            if (!Runs(tool, arguments))
                GTEST_SKIP() << reason;
        if (!QFile::exists(QStringLiteral(PORTWEND_SOURCE_DIR "/tests/oauth/provider/node_modules/oidc-provider")))
            GTEST_SKIP() << "oidc-provider is not installed in tests/oauth/provider (make test-provider)";
        if (Bus.Address.isEmpty())
            GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
        // An empty reason means the Secret Service is running on the test's bus.
        if (const QString reason = Bus.StartSecretService(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // Done before any keyring use, so both the keyring reads of this process and the program
        // it starts reach the same bus.
        UseBus();
        // Paired with ForgetTestAuthority in TearDown.
        TrustTestAuthority();
        StartProvider();
        // Issuer stays empty when the provider printed no "listening " line within ProviderSays's
        // wait.
        ASSERT_FALSE(Issuer.isEmpty()) << "the test authorization server did not start";
        StartSmtpServer();
        ASSERT_NE(SmtpPort, 0) << "the SMTP server did not start";
        SignIn();
    }

    void TearDown() override {
        ForgetTestAuthority();
        // The SMTP server is ended before the provider it asks; each gets 5 s before it is killed.
        for (QProcess *process : {&SmtpServer, &Provider}) {
            process->closeWriteChannel(); // both end when their input does
            if (!process->waitForFinished(5000))
                process->kill();
        }
    }

    // The program and the keyring library in this process use the test's bus and Secret Service.
    void UseBus() {
        // The bus's values are copied into this process's own environment, which Start's program
        // then inherits along with the keyring library here.
        const QProcessEnvironment environment = Bus.Environment();
        for (const QString &name :
             {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("HOME"), QStringLiteral("XDG_DATA_HOME")})
            qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    void StartProvider() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PROVIDER_INTROSPECTOR"), Introspector);
        Provider.setProcessEnvironment(environment);
        Provider.setWorkingDirectory(QStringLiteral(PORTWEND_SOURCE_DIR "/tests/oauth/provider"));
        // The provider's errors go to the test's output; its standard output stays readable for
        // ProviderSays.
        Provider.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Provider.start(QStringLiteral("node"),
                       {QStringLiteral("server.js"), QStringLiteral("--access-token-ttl=%1").arg(AccessTokenSeconds)});
        const QByteArray line = ProviderSays("listening ");
        if (!line.isEmpty())
            Issuer = QUrl(QString::fromLatin1(line.mid(10)));
    }

    // The provider's next line that starts with what, or empty.
    QByteArray ProviderSays(const QByteArray &what) {
        // Lines already buffered are read before any wait; each wait allows 15 s, lines that do
        // not match are skipped, and silence or an ended process gives an empty result.
        while (Provider.canReadLine() || Provider.waitForReadyRead(15000)) {
            const QByteArray line = Provider.readLine().trimmed();
            if (line.startsWith(what))
                return line;
        }
        return QByteArray();
    }

    void PauseProvider(bool pause) {
        // The command goes to the provider's input; the acknowledgement it waits for is the
        // provider's next matching line.
        Provider.write(pause ? "pause\n" : "resume\n");
        ASSERT_FALSE(ProviderSays(pause ? "paused" : "resumed").isEmpty());
    }

    void StartSmtpServer() {
        Mailbox = Home.path() + QStringLiteral("/mailbox");
        SmtpServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Arguments in order: certificate, key, mailbox file, the provider's introspection URL,
        // and the introspection credentials.
        SmtpServer.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(PORTWEND_SOURCE_DIR "/tests/data/tls/smtp_introspecting_server.py"),
                          Home.path() + QStringLiteral("/good.pem"), Home.path() + QStringLiteral("/server.key"),
                          Mailbox, Issuer.toString() + QStringLiteral("/token/introspection"), Introspector});
        // The server's first output line is its port; a line that is not a number reads as 0,
        // which SetUp's check then catches.
        if (SmtpServer.waitForReadyRead(15000))
            SmtpPort = quint16(SmtpServer.readLine().trimmed().toUInt());
    }

    // A device sign-in as the user does it: the code entered on the provider's page.
    void SignIn() {
        QNetworkAccessManager manager;
        std::optional<PWOAuthDiscovery::Failure> failure;
        // Discovery fills Endpoints from the issuer; the callback sets failure, which the loop
        // below waits for.
        PWOAuthDiscovery::Discover(manager, Issuer, nullptr,
                                   [&](PWOAuthDiscovery::Failure got, const OAuthEndpoints &read) {
                                       failure = got;
                                       Endpoints = read;
                                   });
        ASSERT_TRUE(ProcessUntil([&] { return failure.has_value(); }));
        ASSERT_EQ(*failure, PWOAuthDiscovery::Failure::None);
        // No client secret is given; the test then insists on a refresh token, which the renewals
        // in every test rely on.
        PWOAuthClient client({Endpoints, TestClientId, QString(), QStringLiteral("openid offline_access")});
        std::optional<OAuthResult> started, finished;
        OAuthDeviceSignIn signIn;
        client.StartDeviceSignIn([&](const OAuthResult &result, const OAuthDeviceSignIn &got) {
            started = result;
            signIn = got;
        });
        ASSERT_TRUE(ProcessUntil([&] { return started.has_value(); }));
        ASSERT_EQ(started->Result, OAuthResult::Outcome::Done);
        QUrl page = signIn.VerificationUri;
        // setQuery replaces any query the page had, so the page opens with the user code filled
        // in.
        page.setQuery(QStringLiteral("user_code=") + signIn.UserCode);
        // The page answering with "Sign-in Success" is what grants the code before polling starts.
        ASSERT_TRUE(TestBrowser().Open(page).contains(QStringLiteral("Sign-in Success")));
        // Polled every second, whatever interval the provider asked for, so the sign-in finishes
        // well within the 15 s wait.
        signIn.IntervalSeconds = 1;
        client.PollDeviceSignIn(signIn, [&](const OAuthResult &result) { finished = result; });
        ASSERT_TRUE(ProcessUntilWithin(15000, [&] { return finished.has_value(); }));
        ASSERT_EQ(finished->Result, OAuthResult::Outcome::Done);
        // Replaced on each call, so a second SignIn brings a new grant.
        SignedIn = finished->Tokens;
        ASSERT_FALSE(SignedIn.RefreshToken.isEmpty());
    }

    // A new store on each call, over the desktop keyring and the program's store path, so it reads
    // and writes the very entry the program uses.
    PWOAuthTokenStore Tokens() const { return PWOAuthTokenStore(PWKeyring::Desktop(), StorePath()); }

    void KeepTokens(const OAuthTokens &tokens) {
        std::optional<PWKeyring::Answer> answer;
        Tokens().Keep(Profile, tokens, nullptr, [&](PWKeyring::Answer got) { answer = got; });
        ASSERT_TRUE(ProcessUntil([&] { return answer.has_value(); }));
        ASSERT_EQ(*answer, PWKeyring::Answer::Done);
    }

    std::optional<OAuthTokens> KeptTokens() {
        std::optional<PWKeyring::Answer> answer;
        OAuthTokens tokens;
        // Take answers asynchronously; tokens is only meaningful when the answer is Done.
        Tokens().Take(Profile, nullptr, [&](PWKeyring::Answer got, const OAuthTokens &read) {
            answer = got;
            tokens = read;
        });
        EXPECT_TRUE(ProcessUntil([&] { return answer.has_value(); }));
        // Any answer other than Done yields no tokens; Unavailable is the one counted as a failure
        // of the keyring itself.
        EXPECT_NE(answer, PWKeyring::Answer::Unavailable);
        if (answer != PWKeyring::Answer::Done)
            return std::nullopt;
        return tokens;
    }

    // The catch-all profile signs in with OAuth to the test's mail server, over STARTTLS.
    quint16 WriteOAuthStore() {
        // The relay's port; the program listens there for Send's client.
        const quint16 relayPort = FreePort();
        WriteStore(QuietValues(relayPort) + "\"WriteLogFile\"=" + Dword(1) + "\n",
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\SMTP_Default]\n"
                   "\"Server\"=\"localhost\"\n\"Port\"=" +
                       Dword(SmtpPort) + "\n\"Security\"=" + Dword(1) + "\n\"IP\"=\"0.0.0.0\"\n\"Mask\"=\"0.0.0.0\"\n" +
                       "\"Auth\"=" + Dword(1) + "\n\"OAuthIssuer\"=\"" + Issuer.toString().toUtf8() +
                       "\"\n\"OAuthClientId\"=\"" + TestClientId.toUtf8() +
                       "\"\n\"OAuthScope\"=\"openid offline_access\"\n\"OAuthUser\"=\"" + TestAccount.toUtf8() +
                       "\"\n\n");
        return relayPort;
    }

    // Started once the profile is chosen and the keyring's tokens are read.
    std::unique_ptr<QProcess> StartSignedIn(QStringList &lines) {
        // The two lines may come in either order; a line already seen is not waited for again.
        auto portwend = Start();
        const QString signedIn = QStringLiteral("Signed in for Default as ") + TestAccount;
        for (const QString &awaited : {signedIn, QStringLiteral("Selected server: Default [localhost]")})
            if (!Texts(lines).contains(awaited))
                lines += WaitForLineEnding(*portwend, awaited);
        EXPECT_TRUE(Texts(lines).contains(signedIn)) << lines.join('\n').toStdString();
        return portwend;
    }

    // A client with no credentials at all; swaks's whole dialogue.
    static QString Send(quint16 relayPort, const QString &body, int *exitCode = nullptr) {
        QProcess swaks;
        swaks.start(QStringLiteral("swaks"),
                    {"--server", "localhost", "--port", QString::number(relayPort), "--from", "anna@example.org",
                     "--to", "bo@example.net", "--body", body, "--timeout", "30"});
        // 60 s leaves room beyond swaks's own 30 s timeout.
        EXPECT_TRUE(swaks.waitForFinished(60000));
        if (exitCode)
            *exitCode = swaks.exitCode();
        // Standard output and error are joined so the whole dialogue, including the server's
        // refusal codes, can be searched.
        return QString::fromUtf8(swaks.readAllStandardOutput() + swaks.readAllStandardError());
    }

    QByteArray Delivered() const {
        QFile mailbox(Mailbox);
        // A mailbox not yet written reads as empty.
        return mailbox.open(QIODevice::ReadOnly) ? mailbox.readAll() : QByteArray();
    }

    // No token of the grant in the store file, the log file, what the program printed, or its command line.
    void ExpectNoSecretIn(const QStringList &printed, const QByteArray &commandLine, const QList<QString> &secrets) {
        // The log is found because the store written by WriteOAuthStore turns WriteLogFile on.
        QFile store(StorePath()), log(Home.path() + QStringLiteral("/state/portwend/Portwend.log"));
        ASSERT_TRUE(store.open(QIODevice::ReadOnly));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray places[] = {store.readAll(), log.readAll(), printed.join('\n').toUtf8(), commandLine};
        for (const QString &secret : secrets) {
            // An empty secret would be found in every place, so it fails here with a clearer
            // message.
            ASSERT_FALSE(secret.isEmpty());
            for (const QByteArray &place : places)
                EXPECT_FALSE(place.contains(secret.toUtf8()));
        }
    }

    static QByteArray CommandLineOf(const QProcess &process) {
        // The process's arguments, separated by NUL bytes; empty when the file cannot be read.
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};
} // namespace

TEST_F(PortwendOAuth, CarriesMailAcrossManyTokenLifetimesForAClientWithoutCredentials) {
    KeepTokens(SignedIn);
    const quint16 relayPort = WriteOAuthStore();
    QStringList lines;
    auto portwend = StartSignedIn(lines);
    const QByteArray commandLine = CommandLineOf(*portwend);

    // A send right away, then one after each of several renewals: every access token the server sees is
    // one the provider still vouches for.
    constexpr int Renewals = 3;
    // Four sends with Renewals at 3: round 0 before any renewal, and each round but the last waits
    // for the next renewal.
    for (int round = 0; round <= Renewals; ++round) {
        SCOPED_TRACE(round);
        int exitCode = -1;
        const QString dialogue = Send(relayPort, QStringLiteral("Mail number %1.").arg(round), &exitCode);
        EXPECT_EQ(exitCode, 0) << dialogue.toStdString();
        if (round < Renewals)
            lines += WaitForLineEnding(*portwend, QStringLiteral("Renewed the sign-in for Default"),
                                       AccessTokenSeconds * 1000 * 2);
    }
    // At least, since further renewals may be logged while the sends run.
    EXPECT_GE(Texts(lines).count(QStringLiteral("Renewed the sign-in for Default")), Renewals)
        << lines.join('\n').toStdString();
    // Read while the program still runs, so the keyring holds what its last renewal wrote.
    const std::optional<OAuthTokens> kept = KeptTokens();
    Terminate(*portwend);
    lines += QString::fromUtf8(portwend->readAll()).split('\n');

    const QByteArray delivered = Delivered();
    // One delivered mail per round, 3 + 1 = 4, each counted by its X-Test-OAuth line naming the
    // account.
    EXPECT_EQ(delivered.count("X-Test-OAuth: " + TestAccount.toUtf8()), Renewals + 1) << delivered.toStdString();
    EXPECT_TRUE(delivered.contains("Mail number 3.")) << delivered.toStdString();
    // The provider rotates refresh tokens: the keyring holds the newest, not the one signed in with.
    ASSERT_TRUE(kept.has_value());
    EXPECT_NE(kept->RefreshToken, SignedIn.RefreshToken);
    ExpectNoSecretIn(lines, commandLine,
                     {SignedIn.AccessToken, SignedIn.RefreshToken, kept->AccessToken, kept->RefreshToken});
}

TEST_F(PortwendOAuth, AGrantTheProviderEndedAsksForASignInAgain) {
    KeepTokens(SignedIn);
    const quint16 relayPort = WriteOAuthStore();
    QStringList lines;
    auto portwend = StartSignedIn(lines);
    int exitCode = -1;
    // The comma expression runs Send first, which sets exitCode, and then compares exitCode.
    EXPECT_EQ((Send(relayPort, QStringLiteral("Before."), &exitCode), exitCode), 0);

    // The user withdraws the program's access at the provider: the whole grant ends.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(Issuer.toString() + QStringLiteral("/token/revocation")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Revoking the refresh token at the provider; the token is percent-encoded since it goes in a
    // form body.
    QNetworkReply *revoked = manager.post(request, "client_id=" + TestClientId.toUtf8() +
                                                       "&token=" + QUrl::toPercentEncoding(SignedIn.RefreshToken));
    ASSERT_TRUE(ProcessUntil([revoked] { return revoked->isFinished(); }));
    ASSERT_EQ(revoked->error(), QNetworkReply::NoError);

    // Printed once the program's next renewal is refused, which comes within the access token's
    // lifetime.
    lines += WaitForLineEnding(*portwend,
                               QStringLiteral("The provider ended the sign-in for Default: sign in again in the "
                                              "profile, or with portwend --sign-in"),
                               AccessTokenSeconds * 1000 * 2);
    const QString dialogue = Send(relayPort, QStringLiteral("After."), &exitCode);
    EXPECT_NE(exitCode, 0);
    EXPECT_TRUE(dialogue.contains(QStringLiteral("454 4.7.0 sign-in needed for Default"))) << dialogue.toStdString();
    EXPECT_FALSE(KeptTokens().has_value()) << "the dead grant is gone from the keyring";

    // A new sign-in, kept by another process (portwend --sign-in does so), counts at the next connection.
    SignIn();
    KeepTokens(SignedIn);
    EXPECT_EQ((Send(relayPort, QStringLiteral("Signed in again."), &exitCode), exitCode), 0);
    Terminate(*portwend);
    lines += QString::fromUtf8(portwend->readAll()).split('\n');
    // Exactly once: the sends after the grant ended did not repeat the message.
    EXPECT_EQ(Texts(lines).count(QStringLiteral("The provider ended the sign-in for Default: sign in again in the "
                                                "profile, or with portwend --sign-in")),
              1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(Delivered().contains("Signed in again.")) << Delivered().toStdString();
}

TEST_F(PortwendOAuth, AProviderThatDoesNotAnswerLeavesTheGrantInPlace) {
    KeepTokens(SignedIn);
    const quint16 relayPort = WriteOAuthStore();
    QStringList lines;
    auto portwend = StartSignedIn(lines);

    PauseProvider(true);
    // The line carries the time of the next try; the pattern takes any time so the test does not
    // depend on the clock.
    lines += WaitForLineMatching(
        *portwend,
        QRegularExpression(QStringLiteral("Could not renew the sign-in for Default \\(the provider did not answer\\); "
                                          "it is kept, next try at \\d\\d:\\d\\d:\\d\\d$")),
        AccessTokenSeconds * 1000 * 2);
    // While the provider is silent, the keyring still holds a refresh token.
    const std::optional<OAuthTokens> kept = KeptTokens();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->RefreshToken.isEmpty());
    // Meanwhile a client is told to try again later, not that its mail went.
    int exitCode = -1;
    const QString refused = Send(relayPort, QStringLiteral("During the outage."), &exitCode);
    EXPECT_NE(exitCode, 0);
    EXPECT_TRUE(refused.contains(QStringLiteral("454 4.7.0 sign-in for Default could not be renewed now")))
        << refused.toStdString();

    // With the provider back, the next try renews and mail goes out again.
    PauseProvider(false);
    // Up to 60 s, so the next try printed above falls within the wait.
    lines += WaitForLineEnding(*portwend, QStringLiteral("Renewed the sign-in for Default"), 60000);
    const QString dialogue = Send(relayPort, QStringLiteral("After the outage."), &exitCode);
    EXPECT_EQ(exitCode, 0) << dialogue.toStdString() << lines.join('\n').toStdString();
    Terminate(*portwend);
    EXPECT_TRUE(Delivered().contains("After the outage.")) << Delivered().toStdString();
    // The refused mail must not have reached the server later either.
    EXPECT_FALSE(Delivered().contains("During the outage."));
}
