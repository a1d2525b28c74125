#pragma once
#include <QString>

// What a user knows a network by, beside its addresses: the Wi-Fi network name (SSID), the hardware
// address of the default gateway and the DNS domain the network hands out. Each is empty when unknown
// (a wired network has no Wi-Fi name). Plain value type; a profile's criteria are compared with it.
struct PWNetworkFacts {
    QString WiFi;      // the SSID as sent by the access point, decoded as UTF-8
    QString Gateway;   // "02:42:ac:11:00:07": six pairs, lower case, colons (see NormalisedHardwareAddress)
    QString DNSDomain; // "corp.example.com": lower case, no trailing dot

    bool IsEmpty() const { return WiFi.isEmpty() && Gateway.isEmpty() && DNSDomain.isEmpty(); }
    friend bool operator==(const PWNetworkFacts &, const PWNetworkFacts &) = default;
};

// A hardware address in any usual spelling ("02:42:AC:11:00:07", "02-42-ac-11-00-07", "0242.ac11.0007",
// "0242ac110007") as six lower-case pairs joined by colons; empty when the text is no such address.
QString NormalisedHardwareAddress(const QString &text);

// A DNS domain as compared: trimmed, lower case, without the trailing dot of a fully qualified name.
QString NormalisedDomain(const QString &text);

// Whether the facts meet a profile's criteria: each criterion that is set (not blank) must equal the
// fact (the Wi-Fi name exactly, the gateway and the domain in their normalised forms). A profile that
// sets none is met everywhere. An unknown fact meets no criterion.
bool FactsMeet(const PWNetworkFacts &facts, const QString &wifi, const QString &gateway, const QString &dnsDomain);
