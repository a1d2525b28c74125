/*
 * Turns hardware addresses and DNS domains into one comparable form and uses it to test a
 * network's facts against a profile's criteria.
 */
#include "PWNetworkFacts.h"

namespace {
constexpr int HardwareAddressDigits = 12;

bool IsHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}
} // namespace

QString NormalisedHardwareAddress(const QString &text) {
    // The text is lower-cased first, so IsHexDigit only needs to accept a to f.
    const QString lower = text.trimmed().toLower();
    QString digits;
    for (QChar c : lower) {
        // Separators may stand anywhere and are dropped: "0242.ac11.0007" yields the digits
        // "0242ac110007", which become "02:42:ac:11:00:07".
        if (IsHexDigit(c))
            digits += c;
        else if (c != QLatin1Char(':') && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return QString();
    }
    // "02:42:ac:11:00" has ten digits and gives the empty text.
    if (digits.size() != HardwareAddressDigits)
        return QString();
    QString result;
    for (int i = 0; i < HardwareAddressDigits; i += 2) {
        if (i > 0)
            result += QLatin1Char(':');
        result += digits.mid(i, 2);
    }
    return result;
}

QString NormalisedDomain(const QString &text) {
    QString domain = text.trimmed().toLower();
    // Every trailing dot goes: "Corp.Example.com.." becomes "corp.example.com".
    while (domain.endsWith(QLatin1Char('.')))
        domain.chop(1);
    return domain;
}

bool FactsMeet(const PWNetworkFacts &facts, const QString &wifi, const QString &gateway, const QString &dnsDomain) {
    // The Wi-Fi name is compared as it stands, untrimmed; a criterion that is only blanks counts
    // as unset.
    if (!wifi.trimmed().isEmpty() && (facts.WiFi.isEmpty() || facts.WiFi != wifi))
        return false;
    if (!gateway.trimmed().isEmpty()) {
        const QString wanted = NormalisedHardwareAddress(gateway);
        // A gateway criterion that does not normalise fails every network.
        if (wanted.isEmpty() || facts.Gateway.isEmpty() || NormalisedHardwareAddress(facts.Gateway) != wanted)
            return false;
    }
    if (!dnsDomain.trimmed().isEmpty() &&
        (facts.DNSDomain.isEmpty() || NormalisedDomain(facts.DNSDomain) != NormalisedDomain(dnsDomain)))
        return false;
    return true;
}
