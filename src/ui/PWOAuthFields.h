#pragma once
#include "PWPortForwardItem.h"

#include <QString>

#include <span>

// A provider whose issuer and scope the profile editor fills in; the client ID stays the user's own.
struct PWOAuthPreset {
    const char *NameKey; // message key of the name the editor lists
    const char *Issuer;
    const char *Scope;
};

// The rules of a profile's OAuth 2.0 fields, apart from any window. Refusals are one sentence in the
// current language, empty when the fields are acceptable.
class PWOAuthFields {
public:
    // Google and Microsoft, in the order the editor lists them after "Custom".
    static std::span<const PWOAuthPreset> Presets();
    // The index in Presets() whose issuer and scope these are; -1: a custom provider.
    static int PresetOf(const QString &issuer, const QString &scope);

    // An absolute https address without query or fragment; http only to this machine (a test server).
    static bool IssuerUsable(const QString &issuer);
    // What a sign-in needs: a usable issuer, a client ID and the account. Also for a profile that does
    // not use OAuth (the editor asks before it offers a sign-in).
    static QString SignInRefusal(const PWPortForwardItem &profile);
    // Why the profile cannot be saved as it is; empty for a profile whose client signs in itself. A token
    // never goes over plain SMTP, so OAuth needs STARTTLS or TLS.
    static QString Refusal(const PWPortForwardItem &profile);
};
