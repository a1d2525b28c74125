/*
 * Tests the built-in message catalogue. The first test pins the exact key order of MessageRows and
 * that each row has English text; the others load a language into TBTranslateApp, run
 * RegisterDefaultTexts over its store and read results back through Translate. Together they check
 * the English wording, that defaults fill only the keys a language leaves out, that registering
 * twice adds nothing, and that registration without a loaded language leaves Translate empty.
 */
#include "MessageCatalogue.h"

#include "LanguageFileBuilder.h"
#include "PortwendBuildInfo.h"
#include "TBTranslateApp.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
using Builder = LanguageFileBuilder;

// The list fixes the whole order, not only which keys exist: adding, removing or moving a row in
// MessageRows means changing this list at the same place, or the comparison at the end fails.
TEST(MessageCatalogueTest, HoldsEveryKeyInRegistrationOrder) {
    const QStringList expected = {"Beta",
                                  "Debug",
                                  "Auto",
                                  "Default",
                                  "na",
                                  "PortwendLogStart",
                                  "PortwendLogClose",
                                  "ExternalIP",
                                  "Server",
                                  "InternalIP",
                                  "Online",
                                  "Offline",
                                  "Updating",
                                  "Error",
                                  "StatusChanged",
                                  "WiFiName",
                                  "GatewayAddress",
                                  "NetworkDomain",
                                  "NetworkStatus",
                                  "NetworkStatusChanged",
                                  "SelectedServer",
                                  "ExceptionUpdatingStatus",
                                  "VersionLabel",
                                  "DateString",
                                  "NewVersionAvalible",
                                  "NewVersionDirect",
                                  "NewVersionDirectTitle",
                                  "WebBrowserError",
                                  "HelpOpenError",
                                  "HelpMissing",
                                  "ProxyPasswordInStore",
                                  "TracerouteTest",
                                  "ErrorAdd",
                                  "WinsockError",
                                  "ErrorParsing",
                                  "SelectedWorkgroup",
                                  "NotJoinWorkgroup",
                                  "UnallowedConnection",
                                  "NoDestinationServer",
                                  "StartMailDeliv",
                                  "EndingMailDeliv",
                                  "MailDeliveryError",
                                  "ErrorCheckingMail",
                                  "DeleteItemQ",
                                  "DeleteItemQTitle",
                                  "UsingProxy",
                                  "SecondStartHeadless",
                                  "SettingsNotSaved",
                                  "ValueOutOfRange",
                                  "TracerouteCannotRun",
                                  "TracerouteNoHops",
                                  "AddressNotConnected",
                                  "ProfileIncomplete",
                                  "TracerouteUnresolved",
                                  "LogFileRelative",
                                  "LogFileNoFolder",
                                  "LogFileIsFolder",
                                  "InsertIPButton",
                                  "InvalidAddress",
                                  "InvalidMask",
                                  "InvalidGateway",
                                  "LogFileFilter",
                                  "AllFilesFilter",
                                  "AboutIndy",
                                  "AboutICS",
                                  "AboutProgrammingTitle",
                                  "AboutTestingTitle",
                                  "AboutTranslatiorsTitle",
                                  "AboutThanksToTitle",
                                  "AboutProgrammers",
                                  "AboutTesters",
                                  "AboutThanksText",
                                  "RelayListening",
                                  "RelayNotListening",
                                  "CommandLineUsage",
                                  "CommandLineUnknown",
                                  "CommandLineMissingValue",
                                  "TrayWaiting",
                                  "TrayNotFound",
                                  "ListenPortInvalid",
                                  "ServerPortInvalid",
                                  "ListenPortPrivileged",
                                  "AlreadyRunning",
                                  "AskedToOpenSettings",
                                  "InstanceLockFailed",
                                  "AddressListFailed",
                                  "ListenRetrying",
                                  "ListeningOnPort",
                                  "SettingsFile",
                                  "NoProfileYet",
                                  "RelayLoopRefused",
                                  "StoreUnusable",
                                  "StoreUnreadable",
                                  "StoreNotAFile",
                                  "StoreTooLarge",
                                  "StoreNotSettings",
                                  "StorePartlyRead",
                                  "StoreUsesDefaults",
                                  "StoreUsesWhatWasRead",
                                  "StoreKeptAs",
                                  "StoreNoCopy",
                                  "StoreLeftAlone",
                                  "SecureLinkFailed",
                                  "SecureCertificateRejected",
                                  "SecureNoStartTls",
                                  "SecureServerRefused",
                                  "SecureHandshakeFailed",
                                  "SecureServerSilent",
                                  "SecureServerClosed",
                                  "SecureNotSmtp",
                                  "SecureNoTrustStore",
                                  "SecureExpectsTls",
                                  "SecureSpeaksPlain",
                                  "ServerCheck",
                                  "ServerChecking",
                                  "ServerReachable",
                                  "ServerReachableSecure",
                                  "ServerPortBlocked",
                                  "ServerPortRefused",
                                  "ServerPortSilent",
                                  "ServerPortUnreachable",
                                  "ServerNameNotFound",
                                  "ServerCheckFailed",
                                  "RefusedOtherUser",
                                  "RefusedUnknownUser",
                                  "SecurityUnknown",
                                  "LogFileRefused",
                                  "LogFileIsLink",
                                  "LogFileOtherOwner",
                                  "BackgroundInstance",
                                  "BackgroundInstanceStop",
                                  "ServerNotReached",
                                  "MailDelivered",
                                  "MailRefused",
                                  "MailCut",
                                  "MailEncryptedByClient",
                                  "DeliveryFailed",
                                  "TryingNextRoute",
                                  "ListenPortInUse",
                                  "ListenFailedTitle",
                                  "OAuthLoopbackDone",
                                  "OAuthLoopbackFailed",
                                  "OAuthSignInStarted",
                                  "OAuthSignInSucceeded",
                                  "OAuthSignInFailed",
                                  "OAuthSignedInAs",
                                  "OAuthIssuerBad",
                                  "OAuthProviderUnreachable",
                                  "OAuthNoMetadata",
                                  "OAuthMetadataMismatch",
                                  "OAuthNoBrowserSignIn",
                                  "OAuthNoDeviceSignIn",
                                  "OAuthNoLoopback",
                                  "OAuthDeclined",
                                  "OAuthCodeExpired",
                                  "OAuthBrowserTimedOut",
                                  "OAuthGrantRefused",
                                  "OAuthRefused",
                                  "OAuthNoKeyring",
                                  "OAuthSignInCancelled",
                                  "SignInOpenDevice",
                                  "SignInOpenDeviceComplete",
                                  "SignInOpenBrowser",
                                  "SignInNoProfile",
                                  "SignInNotOAuth",
                                  "SignInPlain",
                                  "SignInIncomplete",
                                  "OAuthSignedInAtStart",
                                  "OAuthRenewed",
                                  "OAuthNotRenewed",
                                  "OAuthRenewUnreachable",
                                  "OAuthRenewRefused",
                                  "OAuthRenewNoMetadata",
                                  "OAuthEnded",
                                  "OAuthNotKept",
                                  "OAuthTokensNoKeyring",
                                  "OAuthSignInNeededTitle",
                                  "OAuthStateSignedIn",
                                  "OAuthStateNeeded",
                                  "OAuthNoSignIn",
                                  "OAuthNeedsTls",
                                  "OAuthSignInNeeded",
                                  "OAuthRenewFailed",
                                  "OAuthNotOffered",
                                  "OAuthTokenRefused",
                                  "OAuthSignedIn",
                                  "OAuthPresetCustom",
                                  "OAuthPresetGoogle",
                                  "OAuthPresetMicrosoft",
                                  "OAuthNeedsEncryption",
                                  "OAuthBadIssuer",
                                  "OAuthNoClientId",
                                  "OAuthNoAccount",
                                  "OAuthNotSignedIn",
                                  "OAuthCheckingKeyring",
                                  "OAuthWaitingForBrowser",
                                  "OAuthSecretNotKept",
                                  "OAuthNotMoved",
                                  "OAuthSignOutFailed"};
    QStringList keys;
    // Keys are read as Latin-1 bytes; the empty-text check sits inside the loop so a failure names
    // the row's key.
    for (const MessageRow &row : MessageRows()) {
        keys << QString::fromLatin1(row.Key);
        EXPECT_FALSE(row.English.isEmpty()) << row.Key;
    }
    // QStringList equality checks count and order together, so one missing, extra or moved key
    // fails the test.
    EXPECT_EQ(keys, expected);
}

// Spot-checks English texts that are not a spelled-out form of their keys, such as "na" reading
// "n/a" and "Online" reading "On-line".
TEST(MessageCatalogueTest, EnglishTextsAreTheProgramsWording) {
    // The host comes from the build information, so the two texts that name the web site are
    // expected with whatever host the build carries.
    const QString host = QString::fromUtf8(PortwendBuild::ProductSiteHost);
    const std::vector<std::pair<QString, QString>> rows = {
        {"na", "n/a"},
        {"Online", "On-line"},
        {"DateString", "yy-mm-dd hh:mm:ss"},
        {"ExceptionUpdatingStatus", "Error: Exception when Updating the status!"},
        {"NewVersionDirect", "should I direct you to the Portwend web page on " + host + "?"},
        {"WebBrowserError", "Could not start/find the web-browser, navigate to http://" + host +
                                "/html/products/portwend.php for a manual download."},
        {"ErrorParsing", "Error parsing IP, maybe you are behind a proxy or not logged in on the ISP?"},
        {"NoDestinationServer", "Portwend: No destination server selected, please configure."},
    };
    // With an empty folder list, the language named "NoTranslate" must still load; ASSERT stops
    // here because without a loaded language Translate gives "" for every key, and each row would
    // fail with a less telling message.
    TBTranslateApp catalogue({});
    ASSERT_TRUE(catalogue.LoadLanguage("NoTranslate", true));
    // The texts compared below come from this registration into the loaded language.
    RegisterDefaultTexts(catalogue);
    for (const auto &[key, text] : rows) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(catalogue.Translate(key), text);
    }
}

// A German file holds three messages; after registration these keep their German or empty text,
// the other keys get English, and nothing is added twice.
TEST(MessageCatalogueTest, DefaultsFillWhatTheLanguageLeavesOut) {
    QTemporaryDir folder;
    // isValid is checked so a failed temporary directory stops the test before the write.
    ASSERT_TRUE(folder.isValid());
    // The builder writes the root key "", then StaticLanguage, then LanguageName German, then the
    // list read as name and text pairs: Error with Fehler, ErrorAdd with "", and dateSTRING with
    // dd.mm.yy. The name dateSTRING differs from the key DateString only in a-z case, which the
    // store folds.
    ASSERT_TRUE(Builder::Language("German", {"Error", "Fehler", "ErrorAdd", "", "dateSTRING", "dd.mm.yy"})
                    .WriteTo(folder.filePath("de.portwendlanguage")));
    // The catalogue is given only the temporary folder, and asked below for "German", the
    // LanguageName the file carries.
    TBTranslateApp catalogue({folder.path()});
    // Loading must succeed first, since registration writes into the loaded store, as the last
    // test shows.
    ASSERT_TRUE(catalogue.LoadLanguage("German", false));
    RegisterDefaultTexts(catalogue);
    // The second run must add and change nothing: every key already has a value by then, which the
    // entry count at the end confirms.
    RegisterDefaultTexts(catalogue); // a second run changes nothing
    EXPECT_EQ(catalogue.Translate("Error"), QStringLiteral("Fehler"));
    // An empty value counts as present, so the English default is not written over it and
    // Translate gives an empty QString.
    EXPECT_EQ(catalogue.Translate("ErrorAdd"), QString()) << "an empty translation stays empty";
    // Found through the differently cased dateSTRING, so no second DateString value was added
    // beside it.
    EXPECT_EQ(catalogue.Translate("DateString"), QStringLiteral("dd.mm.yy"));
    // Server and Updating are absent from the file, so their English defaults appear,
    // "Updating..." with dots the key lacks.
    EXPECT_EQ(catalogue.Translate("Server"), QStringLiteral("Server"));
    EXPECT_EQ(catalogue.Translate("Updating"), QStringLiteral("Updating..."));
    // The section is found under its exact name; Store() returns a pointer, checked by ASSERT
    // before it is read.
    const LanguageEntry *section = catalogue.Store()->FindKey("StaticLanguage");
    ASSERT_NE(section, nullptr);
    // The file's three messages all name catalogue keys, so registration adds one value for each
    // remaining row, and the section ends as LanguageName plus one value per row. A file message
    // whose name is not in MessageRows would raise the count by one, as would a duplicate added by
    // the second registration.
    EXPECT_EQ(section->Entries.size(), MessageRows().size() + 1) << "LanguageName plus one value per key";
}

// No LoadLanguage call, so the catalogue has no store: registration has nowhere to write and
// Translate gives an empty QString, even for Error, whose row has English text.
TEST(MessageCatalogueTest, WithoutAStoreRegistrationDoesNothing) {
    TBTranslateApp catalogue({});
    RegisterDefaultTexts(catalogue);
    EXPECT_EQ(catalogue.Translate("Error"), QString());
}
} // namespace
