/*
 * Checks how hardware addresses are normalised and when recorded network facts meet a set of
 * Wi-Fi, gateway and domain criteria.
 */
#include "PWNetworkFacts.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PWNetworkFacts, HardwareAddressesInEveryUsualSpelling) {
    const QString normal = QStringLiteral("02:42:ac:11:00:07");
    // Colon, dash, dotted and bare spellings in any case, with surrounding spaces, all come out in
    // lower-case colon form. Five or seven octets, a non-hex digit, or empty text give empty.
    const std::vector<std::pair<const char *, QString>> rows{
        {"02:42:AC:11:00:07", normal}, {"02-42-ac-11-00-07", normal},
        {"0242.ac11.0007", normal},    {" 0242AC110007 ", normal},
        {"02:42:ac:11:00", ""},        {"02:42:ac:11:00:07:08", ""},
        {"02:42:ag:11:00:07", ""},     {"", ""},
    };
    for (const auto &[text, expected] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NormalisedHardwareAddress(QString::fromLatin1(text)), expected);
    }
}

TEST(PWNetworkFacts, ACriterionIsMetOnlyByTheSameFact) {
    const PWNetworkFacts here{QStringLiteral("Office"), QStringLiteral("02:42:ac:11:00:07"),
                              QStringLiteral("corp.example.com")};
    struct Row {
        const char *WiFi, *Gateway, *Domain;
        bool Met;
    };
    // An empty criterion is always met. The Wi-Fi name must match in case, the gateway after
    // normalising, and the domain ignoring case and a trailing dot. One differing fact fails the
    // whole row.
    const std::vector<Row> rows{
        {"", "", "", true},
        {"Office", "", "", true},
        {"office", "", "", false},
        {"", "02-42-AC-11-00-07", "", true},
        {"", "not an address", "", false},
        {"", "", "CORP.example.com.", true},
        {"Office", "02:42:ac:11:00:08", "corp.example.com", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.WiFi) + "|" + row.Gateway + "|" + row.Domain);
        EXPECT_EQ(
            FactsMeet(here, QString::fromUtf8(row.WiFi), QString::fromUtf8(row.Gateway), QString::fromUtf8(row.Domain)),
            row.Met);
    }
    EXPECT_FALSE(FactsMeet(PWNetworkFacts(), QStringLiteral("Office"), QString(), QString()))
        << "an unknown Wi-Fi name is no match";
}
