/*
 * Parses dotted address and mask texts into 32-bit values and checks masks, refusing any malformed
 * text.
 */
#include "PWNetworkMatch.h"

namespace {
std::optional<uint32_t> ParsePart(QStringView part) {
    if (part.isEmpty())
        return std::nullopt;
    uint32_t value = 0;
    for (QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + uint32_t(c.unicode() - '0');
        // Checking after every digit keeps value from overflowing: "000255" passes, while "256"
        // fails at its last digit.
        if (value > 255)
            return std::nullopt;
    }
    return value;
}
} // namespace

std::optional<uint32_t> ParseAddressText(QStringView text) {
    uint32_t value = 0;
    qsizetype start = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part runs to the end, so "1.2.3.4.5" fails on "4.5".
        qsizetype end = part < 3 ? text.indexOf(QLatin1Char('.'), start) : text.size();
        if (end < 0)
            return std::nullopt;
        const auto number = ParsePart(text.mid(start, end - start));
        if (!number)
            return std::nullopt;
        value = value << 8 | *number;
        start = end + 1;
    }
    return value;
}

bool IsUsableMask(uint32_t mask) {
    const uint32_t hostBits = ~mask;
    return (hostBits & (hostBits + 1)) == 0;
}
