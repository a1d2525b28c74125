#pragma once
#include "PWUpstreamSecurity.h"
#include "TBFieldTable.h"

#include <QString>

// Who signs in to a profile's server.
enum class PWUpstreamAuth : qint32 {
    MailClient = 0, // the client's own AUTH passes through unchanged
    OAuth = 1,      // this program signs in with an OAuth 2.0 token; the client's AUTH is answered here
};

// The port a profile's server and the listener use unless told otherwise: SMTP.
inline constexpr qint32 PWSmtpPort = 25;

// One network profile: the network it is recognised by (IP and Mask, dotted texts as typed, parsed
// only when matched), the mail server used there and an optional workgroup to join. Plain value type.
//
// Stored as one subkey of the program key ("SMTP_Default" for the catch-all profile, "SMTP_<n>" for
// the list), values in this order:
//   "Name"          string  (not for the default profile, whose name is the translation of "Default")
//   "Server"        string
//   "Port"          DWORD
//   "Security"      DWORD, how the server is reached (PWUpstreamSecurity; 0 or absent: bytes unchanged;
//                   any other kind or number: TLS, with a log line)
//   "IP"            string
//   "Mask"          string
//   "WiFi"          string, the Wi-Fi name (SSID) the network is known by; empty: any
//   "Gateway"       string, the default gateway's hardware address, any usual spelling; empty: any
//   "DNSDomain"     string, the DNS domain the network hands out; empty: any
//   "Auth"          DWORD, how this program signs in to the server (PWUpstreamAuth): 0 or absent, as the
//                   mail client does (its own AUTH passes through); 1, OAuth 2.0 by this program
//   "OAuthIssuer"   string, the authorization server's base URL (endpoints read from its metadata)
//   "OAuthClientId" string, the client ID registered with that server (a secret, if any, is in the keyring)
//   "OAuthScope"    string, the scopes asked for, blank-separated
//   "OAuthUser"     string, the account's address, the user name given to the mail server
//   "UseWorkgroup"  DWORD 0/1 (any non-zero reads true)
//   "Workgroup"     string, written only while UseWorkgroup is set
// ListenPort is not stored: every profile carries 25.
class PWPortForwardItem {
public:
    PWPortForwardItem();

    QString Name;
    QString Server;
    qint32 Port;
    qint32 Security;
    qint32 ListenPort = PWSmtpPort;
    QString IP;
    QString Mask;
    QString WiFi;
    QString Gateway;
    QString DNSDomain;
    qint32 Auth;
    QString OAuthIssuer;
    QString OAuthClientId;
    QString OAuthScope;
    QString OAuthUser;
    bool UseWorkgroup;
    QString Workgroup;

    // Reads the subkey keyName of the program key (the handle must have no key open; it has none
    // afterwards). False, with the fields untouched, when the subkey cannot be opened; otherwise the
    // values are read (absent texts become empty, an absent Port keeps its value) and the result is
    // IsValid(). The default profile's Name is always the current translation of "Default".
    bool Load(TBRegistry &registry, const QString &keyName, bool isDefault);
    // Writes the values above into the subkey, creating it. False when the subkey cannot be opened for
    // writing (nothing written) or at the first refused write (the rest not written). Never removes a
    // value it does not write.
    bool Save(TBRegistry &registry, const QString &keyName, bool isDefault) const;
    // Save into "SMTP_<index>" as a list profile.
    bool SaveNumbered(TBRegistry &registry, int index) const;

    // Complete enough to be used: Name and Server not blank (blanks and control characters around them
    // do not count), Port and ListenPort not 0, IP and Mask not empty. No range or format test.
    bool IsValid() const;
    // The name as lists show it: marked "(incomplete)", in the current language, when not IsValid().
    QString ListName() const;
    // Sets a Wi-Fi name, gateway or domain: then the profile matches only where all it sets match.
    bool NamesNetwork() const {
        return !WiFi.trimmed().isEmpty() || !Gateway.trimmed().isEmpty() || !DNSDomain.trimmed().isEmpty();
    }
    PWUpstreamSecurity UpstreamSecurity() const { return UpstreamSecurityFromStored(Security); }
    // This program signs in with OAuth 2.0 (any other stored number: the mail client signs in).
    bool UsesOAuth() const { return Auth == qint32(PWUpstreamAuth::OAuth); }
    void Assign(const PWPortForwardItem &other) { *this = other; }

    static QString NumberedKeyName(int index);
    static std::span<const TBFieldRow<PWPortForwardItem>> Fields();

    friend bool operator==(const PWPortForwardItem &, const PWPortForwardItem &) = default;

private:
    void ReadSecurity(const TBRegistry &registry);
};
