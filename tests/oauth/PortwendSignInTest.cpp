// portwend --sign-in PROFILE, the real program against a real authorization server (oidc-provider on
// loopback) and a real keyring (gnome-keyring on a private session bus), the test playing the user at
// another device or at the browser.
#include "PWKeyring.h"
#include "PWOAuthTokenStore.h"

#include "QtApp.h"
#include "TestAuthorizationServer.h"
#include "TestPaths.h"
#include "TestSessionBus.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {
// The same name goes into the store's Name value and onto the --sign-in command line.
const QString Profile = QStringLiteral("Office mail");

struct StoredProfile {
    // Auth 1 and Security 1 are the values the refusal cases set to 0 for "not OAuth" and
    // "unencrypted". The default issuer serves only those cases, which end with other reasons.
    QString Issuer = QStringLiteral("https://login.provider.example");
    int Auth = 1;
    int Security = 1;
};

class PortwendSignIn : public ::testing::Test {
protected:
    // Each test gets its own session bus with a private home folder, and the store file lives
    // there.
    TestSessionBus Bus;

    QString StorePath() const { return Bus.Home.path() + QStringLiteral("/portwend.reg"); }

    // Auth and Security are written as eight digits in base 10 with leading zeros. For 0 and 1
    // this is also valid dword hex: 1 gives "00000001".
    void WriteStore(const StoredProfile &profile) {
        QFile file(StorePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each arg call fills the lowest placeholders still left, so the last call with three
        // strings fills %4, %5 and %6 with issuer, client ID and account.
        file.write(QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
                                  "\"CheckForUpdates\"=dword:00000000\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\SMTP_0]\n"
                                  "\"Name\"=\"%1\"\n\"Server\"=\"smtp.provider.example\"\n\"Port\"=dword:0000024b\n"
                                  "\"Security\"=dword:%2\n\"IP\"=\"0.0.0.0\"\n\"Mask\"=\"0.0.0.0\"\n"
                                  "\"Auth\"=dword:%3\n\"OAuthIssuer\"=\"%4\"\n\"OAuthClientId\"=\"%5\"\n"
                                  "\"OAuthScope\"=\"openid offline_access\"\n\"OAuthUser\"=\"%6\"\n")
                       .arg(Profile)
                       .arg(profile.Security, 8, 10, QLatin1Char('0'))
                       .arg(profile.Auth, 8, 10, QLatin1Char('0'))
                       .arg(profile.Issuer, TestClientId, TestAccount)
                       .toUtf8());
    }

    std::unique_ptr<QProcess> StartSignIn(const QString &profile) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = Bus.Environment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Bus.Home.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), Bus.Home.path() + QStringLiteral("/state"));
        // With no display variables the program has no graphical session, and the tests read the
        // addresses it prints instead.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process->setProcessEnvironment(environment);
        process->start(BinaryDir() + QStringLiteral("/portwend"),
                       {QStringLiteral("--sign-in"), profile, QStringLiteral("--store"), StorePath()});
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // The first line of standard output that matches pattern, while the program runs.
    static QRegularExpressionMatch WaitForOutput(QProcess &process, const QRegularExpression &pattern) {
        // Lines already buffered are read before waiting again. The loop ends with an empty match
        // when the program closes its output or stays silent for 15 seconds.
        while (process.canReadLine() || process.waitForReadyRead(15000)) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (const auto match = pattern.match(line); match.hasMatch())
                return match;
        }
        return QRegularExpressionMatch();
    }

    // The keyring library and Qt's session bus in this process read these at their first use.
    void UseBus() {
        // The bus variables go into this process's own environment so that its keyring calls reach
        // the test's bus and not the machine's.
        const QProcessEnvironment environment = Bus.Environment();
        for (const QString &name : environment.keys())
            qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    // The tokens are read back through the same store class and the desktop keyring on the private
    // bus; anything but Done gives nullopt.
    std::optional<OAuthTokens> TokensInKeyring() {
        EnsureQtApp();
        UseBus();
        PWOAuthTokenStore store(PWKeyring::Desktop(), StorePath());
        std::optional<std::pair<PWKeyring::Answer, OAuthTokens>> read;
        store.Take(Profile, nullptr, [&](PWKeyring::Answer answer, const OAuthTokens &tokens) {
            read = {answer, tokens};
        });
        EXPECT_TRUE(ProcessUntil([&] { return read.has_value(); }));
        if (!read || read->first != PWKeyring::Answer::Done)
            return std::nullopt;
        return read->second;
    }

    // Signs in through the program as the user does, then checks that the tokens are in the keyring
    // and nowhere else.
    void ExpectSignedIn(QProcess &program, QByteArray output) {
        // The command line is read while the program still runs, because /proc holds its entry
        // only until it has ended and been reaped.
        const QByteArray commandLine = ReadCommandLine(program);
        ASSERT_TRUE(program.waitForFinished(40000)) << "the program still waits";
        // output starts with the matched line the caller passes in, plus everything printed
        // afterwards.
        output += program.readAllStandardOutput();
        const QByteArray errors = program.readAllStandardError();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
        EXPECT_TRUE(output.contains("Signed in as user@example.test.\n")) << output.toStdString();
        const std::optional<OAuthTokens> tokens = TokensInKeyring();
        ASSERT_TRUE(tokens.has_value()) << "the keyring holds the tokens";
        ASSERT_FALSE(tokens->RefreshToken.isEmpty());
        QFile store(StorePath());
        ASSERT_TRUE(store.open(QIODevice::ReadOnly));
        const QByteArray stored = store.readAll();
        // Each token is looked for in the store file, standard output, standard error and the
        // program's arguments.
        for (const QString &token : {tokens->AccessToken, tokens->RefreshToken}) {
            for (const QByteArray &where : {stored, output, errors, commandLine})
                EXPECT_FALSE(where.contains(token.toUtf8())) << "a token outside the keyring";
        }
    }

    static QByteArray ReadCommandLine(const QProcess &program) {
        // The arguments are separated by NUL bytes; empty when the file cannot be opened.
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(program.processId()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // An empty reason means the keyring runs on the test bus; otherwise the test is skipped with
    // the text.
    QString KeyringSkipReason() {
        if (Bus.Address.isEmpty())
            return QStringLiteral("dbus-daemon (package dbus) is missing or did not start");
        return Bus.StartSecretService();
    }
};
} // namespace

TEST_F(PortwendSignIn, WithACodeOnAnotherDevice) {
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    if (const QString reason = KeyringSkipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    WriteStore({server.Issuer.toString()});
    const auto program = StartSignIn(Profile);

    const auto shown = WaitForOutput(
        *program, QRegularExpression(QStringLiteral("^Open (\\S+) on any device and enter the code (\\S+)$")));
    ASSERT_TRUE(shown.hasMatch()) << program->readAllStandardError().toStdString();
    // The second line, an address that already carries the code, must follow the first.
    EXPECT_TRUE(
        WaitForOutput(*program, QRegularExpression(QStringLiteral("^Or open this address, which carries the code: ")))
            .hasMatch());
    // The user opens the address on a phone, types the code, signs in and allows access.
    EnsureQtApp();
    TestUser user;
    // The user types the code the program printed.
    user.UserCode = shown.captured(2);
    EXPECT_TRUE(TestBrowser().Open(QUrl(shown.captured(1)), user).contains(QStringLiteral("Sign-in Success")));
    // The matched line goes into the token check along with the rest of the output.
    ExpectSignedIn(*program, shown.captured(0).toUtf8());
}

TEST_F(PortwendSignIn, InTheBrowserWhereTheProviderHasNoDeviceGrant) {
    // With no device grant the program switches to the browser and prints an address for this
    // machine.
    TestAuthorizationServer server({.DeviceFlow = false});
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    if (const QString reason = KeyringSkipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    WriteStore({server.Issuer.toString()});
    const auto program = StartSignIn(Profile);

    const auto shown = WaitForOutput(
        *program, QRegularExpression(QStringLiteral("^Open this address in a browser on this machine: (\\S+)$")));
    ASSERT_TRUE(shown.hasMatch()) << program->readAllStandardError().toStdString();
    const QUrl address(shown.captured(1));
    // The account from the profile travels as login_hint, decoded back to the plain address.
    EXPECT_EQ(QUrlQuery(address).queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded), TestAccount);
    EnsureQtApp();
    // The browser follows the redirect to the program's listener, whose success page is the final
    // page.
    EXPECT_EQ(TestBrowser().Open(address).trimmed(), QStringLiteral("You are signed in. You can close this page."));
    ExpectSignedIn(*program, shown.captured(0).toUtf8());
}

TEST_F(PortwendSignIn, CtrlCCancelsIt) {
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    if (const QString reason = KeyringSkipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    WriteStore({server.Issuer.toString()});
    const auto program = StartSignIn(Profile);
    ASSERT_TRUE(WaitForOutput(*program, QRegularExpression(QStringLiteral("^Open .* enter the code "))).hasMatch());
    ::kill(pid_t(program->processId()), SIGINT);
    ASSERT_TRUE(program->waitForFinished(10000));
    // The program handles the signal itself: a normal exit with code 1 and only the cancel message
    // on standard error.
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 1);
    EXPECT_EQ(program->readAllStandardError(), "The sign-in was cancelled.\n");
}

TEST_F(PortwendSignIn, RefusesWhatItCannotSignIn) {
    // The bus runs no keyring here, which the "no keyring" case depends on.
    if (Bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    // This bus has no keyring on it.
    const struct {
        const char *Case;
        StoredProfile Stored;
        QString Name;
        QByteArray Reason;
    } cases[] = {
        {"unknown profile",
         {},
         QStringLiteral("Home"),
         "There is no network profile named \"Home\" in " + StorePath().toUtf8() + ".\n"},
        {"not OAuth",
         {.Auth = 0},
         Profile,
         "The profile \"Office mail\" does not sign in with OAuth 2.0: choose OAuth 2.0 in the profile first.\n"},
        {"unencrypted",
         {.Security = 0},
         Profile,
         "The profile \"Office mail\" reaches its server without encryption, and a token never travels in the "
         "clear: choose STARTTLS or TLS in the profile first.\n"},
        {"no keyring",
         {},
         Profile,
         "No keyring answered, so the sign-in cannot be kept. Start or unlock the desktop's keyring, then sign in "
         "again.\n"},
    };
    // Each case rewrites the store. Every refusal exits with code 1, gives its reason on standard
    // error and prints nothing on standard output.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Case);
        WriteStore(c.Stored);
        const auto program = StartSignIn(c.Name);
        ASSERT_TRUE(program->waitForFinished(15000));
        EXPECT_EQ(program->exitCode(), 1);
        EXPECT_EQ(program->readAllStandardError(), c.Reason);
        EXPECT_EQ(program->readAllStandardOutput(), QByteArray());
    }
}
