#include "MessageCatalogue.h"

#include "PortwendBuildInfo.h"
#include "TBTranslateApp.h"

#include <cstring>

namespace {
QString ProductSiteHost() {
    return QString::fromUtf8(PortwendBuild::ProductSiteHost);
}

QString ProductPage() {
    return QStringLiteral("http://") + ProductSiteHost() + QStringLiteral("/html/products/portwend.php");
}

// The product site's host is build configuration, so the two rows that name it are put together here.
std::vector<MessageRow> BuildRows() {
    const auto u = [](const char *text) { return QString::fromUtf8(text); };
    return {
        {"Beta", u("Beta")},
        {"Debug", u("Debug")},
        {"Auto", u("Auto")},
        {"Default", u("Default")},
        {"na", u("n/a")},
        {"PortwendLogStart", u("Portwend started")},
        {"PortwendLogClose", u("Portwend closed")},
        {"ExternalIP", u("External IP")},
        {"Server", u("Server")},
        {"InternalIP", u("Internal IP")},
        {"Online", u("On-line")},
        {"Offline", u("Off-line")},
        {"Updating", u("Updating...")},
        {"Error", u("Error")},
        {"StatusChanged", u("Status changed")},
        {"WiFiName", u("Wi-Fi")},
        {"GatewayAddress", u("Gateway")},
        {"NetworkDomain", u("DNS domain")},
        {"NetworkStatus", u("Network status.")},
        {"NetworkStatusChanged", u("Network status changed!")},
        {"SelectedServer", u("Selected server:")},
        {"ExceptionUpdatingStatus", u("Error: Exception when Updating the status!")},
        {"VersionLabel", u("Version")},
        {"DateString", u("yy-mm-dd hh:mm:ss")},
        {"NewVersionAvalible", u("A new version of Portwend is available")},
        {"NewVersionDirect", u("should I direct you to the Portwend web page on ") + ProductSiteHost() + u("?")},
        {"NewVersionDirectTitle", u("New Version")},
        {"WebBrowserError",
         u("Could not start/find the web-browser, navigate to ") + ProductPage() + u(" for a manual download.")},
        {"HelpOpenError", u("Could not open the user guide in a web browser. Open this file by hand:")},
        {"HelpMissing", u("The user guide Portwendhelp.html was not found. It belongs in one of these folders:")},
        {"ProxyPasswordInStore",
         u("No keyring answered: the proxy password stays in the settings file, readable only by you")},
        {"TracerouteTest", u("Trace route test")},
        {"ErrorAdd", u("You must enter all values, try again")},
        {"WinsockError", u("Error: Could not load Winsock 2 DLL.")},
        {"ErrorParsing", u("Error parsing IP, maybe you are behind a proxy or not logged in on the ISP?")},
        {"SelectedWorkgroup", u("Selected Workgroup")},
        {"NotJoinWorkgroup", u("Error, could not join Workgroup")},
        {"UnallowedConnection", u("Un-allowed connection from")},
        {"NoDestinationServer", u("Portwend: No destination server selected, please configure.")},
        {"StartMailDeliv", u("Starting mail delivery")},
        {"EndingMailDeliv", u("Ending mail delivery")},
        {"MailDeliveryError", u("Mail delivery error")},
        {"ErrorCheckingMail", u("Error when checking mail")},
        {"DeleteItemQ", u("Do you really want to delete the selected item?")},
        {"DeleteItemQTitle", u("Delete Item")},
        {"UsingProxy", u("Using Proxy server")},
        // The settings dialog and the profile editor.
        {"SecondStartHeadless", u("Portwend was started again; it runs without windows, so no settings dialog opens")},
        {"SettingsNotSaved", u("The settings could not be saved; they apply until Portwend closes. Settings file")},
        {"ValueOutOfRange", u("Value out of range")},
        {"TracerouteCannotRun", u("The trace route cannot run")},
        {"TracerouteNoHops", u("No hop answered.")},
        {"AddressNotConnected", u("not connected")},
        {"ProfileIncomplete", u("incomplete")},
        {"TracerouteUnresolved", u("The destination name could not be resolved")},
        {"LogFileRelative", u("The log file name must be a bare file name or a full path (starting with / or ~/)")},
        {"LogFileNoFolder", u("The folder of the log file does not exist")},
        {"LogFileIsFolder", u("The log file name names a folder")},
        {"InsertIPButton", u("Insert an address of this machine")},
        {"InvalidAddress", u("Not an IPv4 address")},
        {"InvalidMask", u("Not a network mask")},
        {"InvalidGateway", u("The gateway is not a hardware (MAC) address such as 02:42:ac:11:00:07")},
        {"LogFileFilter", u("Log file")},
        {"AllFilesFilter", u("All Files")},
        {"AboutIndy", u("TCP relay built on the Asio C++ networking library by Christopher M. Kohlhoff")},
        {"AboutICS", u("Web requests and sockets by the Qt Network module of the Qt Project and The Qt Company")},
        {"AboutProgrammingTitle", u("Programming")},
        {"AboutTestingTitle", u("Testing")},
        {"AboutTranslatiorsTitle", u("Translators")},
        {"AboutThanksToTitle", u("Thanks To")},
        {"AboutProgrammers", u("The Portwend team")},
        {"AboutTesters", u("The Portwend team\nEveryone who tries the pre-releases")},
        {"AboutThanksText", u("Everyone who reported a problem, suggested an improvement or translated Portwend, "
                              "and the people behind libpng, zlib, GoogleTest and Debian.")},
        // The status window's relay line, followed by " " and the port.
        {"RelayListening", u("Listening on port")},
        {"RelayNotListening", u("Not listening on port")},
        // The command line's own messages (printed before any window exists).
        {"CommandLineUsage",
         u("Usage: portwend [-U] [--headless] [--store FILE] [--sign-in PROFILE] [--version] [--help]\n"
           "  -U              use the built-in English texts (only as the first argument)\n"
           "  --headless      run without tray icon or windows; log lines go to standard output\n"
           "  --store FILE    settings file (default ~/.config/portwend/portwend.reg)\n"
           "  --sign-in PROFILE  sign the profile in to its provider (OAuth 2.0) in this terminal, "
           "then exit\n"
           "  --version       print the version and exit\n"
           "  --help          print this help and exit")},
        {"CommandLineUnknown", u("Unknown argument")},
        {"CommandLineMissingValue", u("Missing value for")},
        // The desktop's notification area, which may start after the program or not at all.
        {"TrayWaiting", u("No system tray found yet: the tray icon appears as soon as one starts.")},
        {"TrayNotFound", u("No system tray found: Portwend goes on without its tray icon.")},
        // Why a profile could not be activated (followed by ": " and the number).
        {"ListenPortInvalid", u("Listen to port is out of range")},
        {"ServerPortInvalid", u("Server port is out of range")},
        // Why the relay cannot listen below port 1024, followed by the command that allows it.
        {"ListenPortPrivileged",
         u("Only privileged programs may listen on ports below 1024. Either choose a higher port in the setting "
           "\"Listen to port\" and point the mail client at it, or allow the program to bind such ports with:")},
        // The running program's own state: single instance, address listing, listener, first run, loops.
        {"AlreadyRunning", u("Portwend already runs with this settings file as process")},
        {"AskedToOpenSettings", u("it was asked to open its settings.")},
        {"InstanceLockFailed", u("The single-instance lock could not be taken, so a second start would go unnoticed")},
        {"AddressListFailed", u("Could not list the local addresses; the last known network stays")},
        {"ListenRetrying", u("Listening is tried again at every check")},
        {"ListeningOnPort", u("Listening on port")},
        {"SettingsFile", u("Settings file")},
        {"NoProfileYet", u("No network profile yet: add one with Settings... in the tray menu, or as a section SMTP_0 "
                           "with Name, Server, Port, IP and Mask in the settings file")},
        {"RelayLoopRefused",
         u("Refused: the server is Portwend's own listening port on this machine, which would relay to itself")},
        // A settings file that could not be used as it stands, told once at start-up: the headline, then
        // the file, the reason in parentheses, what the program runs with and where the original is.
        {"StoreUnusable", u("The settings file could not be used")},
        {"StoreUnreadable", u("it cannot be read")},
        {"StoreNotAFile", u("it is not a regular file")},
        {"StoreTooLarge", u("it is too large")},
        {"StoreNotSettings", u("it is not a settings file")},
        {"StorePartlyRead", u("some of its lines could not be read")},
        {"StoreUsesDefaults", u("Portwend runs with the default settings.")},
        {"StoreUsesWhatWasRead", u("Portwend runs with the settings that could be read.")},
        {"StoreKeptAs", u("The original is kept as")},
        {"StoreNoCopy", u("No copy of it could be kept, so settings are not saved over it.")},
        {"StoreLeftAlone", u("It is left as it is, and settings cannot be saved there.")},
        // A secure connection to the server that did not come about: the headline, then the reason.
        {"SecureLinkFailed", u("No secure connection to the server")},
        {"SecureCertificateRejected", u("its certificate was not accepted")},
        {"SecureNoStartTls", u("the server does not offer STARTTLS")},
        {"SecureServerRefused", u("the server refused")},
        {"SecureHandshakeFailed", u("the TLS handshake failed")},
        {"SecureServerSilent", u("the server did not answer in time")},
        {"SecureServerClosed", u("the server closed the connection")},
        {"SecureNotSmtp", u("the server's answer is not SMTP")},
        {"SecureNoTrustStore", u("the system's certificates could not be loaded")},
        {"SecureExpectsTls", u("the server expects TLS from the first byte: choose TLS for this profile")},
        {"SecureSpeaksPlain", u("the server speaks plain SMTP on this port: choose STARTTLS")},
        // The background check of the active server: the label of its line, its states, and the
        // balloon's headline when the server cannot be reached. %1 is the port or the seconds waited.
        {"ServerCheck", u("Server check")},
        {"ServerChecking", u("checking...")},
        {"ServerReachable", u("reachable")},
        {"ServerReachableSecure", u("reachable, certificate verified")},
        {"ServerPortBlocked", u("port %1 blocked on this network?")},
        {"ServerPortRefused", u("connection refused")},
        {"ServerPortSilent", u("no answer within %1 s")},
        {"ServerPortUnreachable", u("no route to the server")},
        {"ServerNameNotFound", u("the server's name was not found")},
        {"ServerCheckFailed", u("The mail server cannot be reached")},
        // A local client of another user of this machine, refused; followed by its name and uid.
        {"RefusedOtherUser", u("Refused a connection from user")},
        {"RefusedUnknownUser", u("Refused a local connection whose user the system could not tell")},
        // A profile's stored encryption this version cannot read; followed by the profile and the value.
        {"SecurityUnknown", u("Unknown \"Security\" value, so this profile's server is reached over TLS; choose its "
                              "encryption in the profile")},
        // A log file name that is not used, followed by ": ", the file and the reason in parentheses.
        {"LogFileRefused", u("The log file is not written, choose another log file name")},
        {"LogFileIsLink", u("it is a link")},
        {"LogFileOtherOwner", u("it belongs to another user")},
        // A desktop start while the background service runs: the process, its settings file, the way out.
        {"BackgroundInstance", u("Portwend already runs in the background, without windows, as process")},
        {"BackgroundInstanceStop", u("To use Portwend with its tray icon, stop the background service first with: "
                                     "systemctl --user stop portwend")},
        // How a delivery ended, in the log: the line names the server and quotes its reply.
        {"ServerNotReached", u("The mail could not be handed to the server")},
        {"MailDelivered", u("Mail delivered")},
        {"MailRefused", u("Mail refused by the server")},
        {"MailCut", u("Mail delivery cut off before the message was complete")},
        {"MailEncryptedByClient", u("Mail delivery encrypted by the mail client: its outcome is not visible here")},
        {"DeliveryFailed", u("A mail could not be delivered")},
        {"TryingNextRoute", u("Trying the next matching profile")},
        {"ListenPortInUse",
         u("Port %1 is used by another program (a local mail server?). Stop it, or choose another port in Settings.")},
        {"ListenFailedTitle", u("Portwend cannot receive mail")},
        // OAuth sign-in: the browser's page, the log, the reasons it ends without tokens, and the
        // terminal texts of portwend --sign-in. %1 is the account, the server's error code, or the profile.
        {"OAuthLoopbackDone", u("You are signed in. You can close this page.")},
        {"OAuthLoopbackFailed", u("The sign-in did not succeed. You can close this page; Portwend tells you why.")},
        {"OAuthSignInStarted", u("OAuth sign-in started")},
        {"OAuthSignInSucceeded", u("OAuth sign-in succeeded")},
        {"OAuthSignInFailed", u("OAuth sign-in failed")},
        {"OAuthSignedInAs", u("Signed in as %1.")},
        {"OAuthIssuerBad", u("The issuer address cannot be used: it must be an https address (http only on this "
                             "machine). Correct it in the profile.")},
        {"OAuthProviderUnreachable", u("The sign-in server could not be reached. Check the network, the proxy and the "
                                       "issuer address, then try again.")},
        {"OAuthNoMetadata", u("The issuer has no sign-in metadata. Check the issuer address in the profile.")},
        {"OAuthMetadataMismatch", u("The issuer's metadata names another issuer or an address that is not allowed. "
                                    "Check the issuer address in the profile.")},
        {"OAuthNoBrowserSignIn", u("This provider does not offer sign-in in a browser.")},
        {"OAuthNoDeviceSignIn",
         u("This provider does not offer sign-in with a code on another device. Sign in in the browser instead.")},
        {"OAuthNoLoopback", u("No local port could be opened for the browser's answer. Try again.")},
        {"OAuthDeclined", u("The sign-in was declined at the provider. Sign in again and allow access.")},
        {"OAuthCodeExpired", u("The sign-in code expired before it was approved. Sign in again.")},
        {"OAuthBrowserTimedOut", u("The sign-in in the browser was not finished in time. Sign in again.")},
        {"OAuthGrantRefused", u("The provider did not accept the sign-in (%1). Sign in again.")},
        {"OAuthRefused", u("The provider refused the sign-in (%1). Check the client ID, and the client secret where "
                           "the provider wants one.")},
        {"OAuthNoKeyring", u("No keyring answered, so the sign-in cannot be kept. Start or unlock the desktop's "
                             "keyring, then sign in again.")},
        {"OAuthSignInCancelled", u("The sign-in was cancelled.")},
        {"SignInOpenDevice", u("Open %1 on any device and enter the code %2")},
        {"SignInOpenDeviceComplete", u("Or open this address, which carries the code: %1")},
        {"SignInOpenBrowser", u("Open this address in a browser on this machine: %1")},
        {"SignInNoProfile", u("There is no network profile named \"%1\" in %2.")},
        {"SignInNotOAuth",
         u("The profile \"%1\" does not sign in with OAuth 2.0: choose OAuth 2.0 in the profile first.")},
        {"SignInPlain", u("The profile \"%1\" reaches its server without encryption, and a token never travels in the "
                          "clear: choose STARTTLS or TLS in the profile first.")},
        {"SignInIncomplete",
         u("The profile \"%1\" names no issuer or no client ID: fill them in in the profile first.")},
        // OAuth 2.0 sign-in kept fresh for the relay: log lines, the balloon and the status window's row.
        {"OAuthSignedInAtStart", u("Signed in for %1 as %2")},
        {"OAuthRenewed", u("Renewed the sign-in for %1")},
        {"OAuthNotRenewed", u("Could not renew the sign-in for %1 (%2); it is kept, next try at %3")},
        {"OAuthRenewUnreachable", u("the provider did not answer")},
        {"OAuthRenewRefused", u("the provider answered %1")},
        {"OAuthRenewNoMetadata", u("the provider's address names no usable authorization server")},
        {"OAuthEnded", u("The provider ended the sign-in for %1: sign in again in the profile, or with portwend "
                         "--sign-in")},
        {"OAuthNotKept",
         u("The renewed sign-in for %1 could not be kept in the keyring: it holds until Portwend closes")},
        {"OAuthTokensNoKeyring", u("No keyring answered: the sign-in for %1 cannot be read")},
        {"OAuthSignInNeededTitle", u("Sign-in needed")},
        {"OAuthStateSignedIn", u("signed in for %1 as %2")},
        {"OAuthStateNeeded", u("needed for %1")},
        // OAuth sign-in on the relay: %1 the profile, %2 the server, %3 the mechanism. The texts after
        // "No sign-in to the mail server" also go to mail clients in a 454 or 421 reply, in English.
        {"OAuthNoSignIn", u("No sign-in to the mail server")},
        {"OAuthNeedsTls", u("%1 signs in with OAuth only over STARTTLS or TLS: choose one of them for the profile")},
        {"OAuthSignInNeeded", u("sign-in needed for %1")},
        {"OAuthRenewFailed", u("sign-in for %1 could not be renewed now, try again later")},
        {"OAuthNotOffered",
         u("the server offers no OAuth sign-in (XOAUTH2 or OAUTHBEARER): check the profile's server")},
        {"OAuthTokenRefused", u("the server refused the token, and a new one too: sign-in needed for %1")},
        {"OAuthSignedIn", u("Signed in to %2 for %1 with %3")},
        // The profile editor's OAuth 2.0 sign-in: providers, refusals of a Save, what the line saying who is
        // signed in shows meanwhile, and the keyring's failures.
        {"OAuthPresetCustom", u("Custom")},
        {"OAuthPresetGoogle", u("Google")},
        {"OAuthPresetMicrosoft", u("Microsoft")},
        {"OAuthNeedsEncryption", u("OAuth 2.0 sends a token to the server, so it needs STARTTLS or TLS: choose one "
                                   "under Encryption on the Network page")},
        {"OAuthBadIssuer", u("The issuer must be an https:// address such as https://accounts.google.com (http:// "
                             "only on this machine)")},
        {"OAuthNoClientId", u("Enter the client ID you registered with the provider")},
        {"OAuthNoAccount", u("Enter the account's e-mail address")},
        {"OAuthNotSignedIn", u("Not signed in")},
        {"OAuthCheckingKeyring", u("Looking in the keyring…")},
        {"OAuthWaitingForBrowser", u("Waiting for the browser…")},
        {"OAuthSecretNotKept", u("The client secret could not be kept in the keyring: unlock the keyring and try "
                                 "again")},
        {"OAuthNotMoved", u("The sign-in could not be moved to the profile's new name: sign in again")},
        {"OAuthSignOutFailed", u("The keyring did not answer, so you are still signed in: unlock the keyring and try "
                                 "again")},
    };
}
} // namespace

const std::vector<MessageRow> &MessageRows() {
    static const std::vector<MessageRow> rows = BuildRows();
    return rows;
}

QString EnglishText(const char *key) {
    for (const MessageRow &row : MessageRows())
        if (std::strcmp(row.Key, key) == 0)
            return row.English;
    return QString();
}

void RegisterDefaultTexts(TBTranslateApp &catalogue) {
    for (const MessageRow &row : MessageRows())
        catalogue.AddDefault(QString::fromLatin1(row.Key), row.English);
}
