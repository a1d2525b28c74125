/*
 * Tests the IPv4 helpers. ParseAddressText turns dotted text into a 32-bit value with the first
 * part in the high byte, or refuses it with nullopt. IsUsableMask accepts only masks whose set
 * bits form a single run from the top bit. AddressInNetwork compares an address against a network
 * under a mask.
 */
#include "PWNetworkMatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

TEST(PWNetworkMatch, AddressTextsAreReadOrRefusedWhole) {
    struct Case {
        const char *Text;
        std::optional<uint32_t> Value;
    };
    const std::vector<Case> cases{
        {"192.168.1.77", 0xC0A8014Du},
        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"010.001.000.009", 0x0A010009u}, // leading zeros are still decimal
        {"1.2.3", std::nullopt},          // fewer than three dots: empty parts
        {"256.0.0.1", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"1.2.3.4.5", std::nullopt}, // the fourth part is "4.5"
        {"", std::nullopt},
        {"...", std::nullopt},
        {"1..3.4", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"-0.2.3.4", std::nullopt},
        {"0x1.2.3.4", std::nullopt},
        {"1.2.3.99999999999999999999", std::nullopt},
        {"<html>", std::nullopt},
        {"\xD9\xA1.2.3.4", std::nullopt}, // ARABIC-INDIC DIGIT ONE is not a decimal digit here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseAddressText(QString::fromUtf8(c.Text)), c.Value);
    }
}

TEST(PWNetworkMatch, OnlyContiguousMasksAreUsable) {
    struct Case {
        const char *Mask;
        bool Usable;
    };
    const std::vector<Case> cases{
        {"0.0.0.0", true},        {"255.255.255.255", true},  {"255.255.255.0", true},  {"255.255.254.0", true},
        {"128.0.0.0", true},      {"255.255.255.254", true},  {"255.0.255.0", false},   {"0.255.255.255", false},
        {"255.255.255.1", false}, {"254.255.255.255", false}, {"255.255.0.128", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Mask);
        const auto mask = ParseAddressText(QString::fromLatin1(c.Mask));
        ASSERT_TRUE(mask);
        EXPECT_EQ(IsUsableMask(*mask), c.Usable);
    }
}

TEST(PWNetworkMatch, HostBitsOfTheProfileAddressDoNotMatter) {
    struct Case {
        const char *Address;
        const char *IP;
        const char *Mask;
        bool Inside;
    };
    const std::vector<Case> cases{
        {"192.168.1.5", "192.168.1.77", "255.255.255.0", true},
        {"192.168.2.5", "192.168.1.77", "255.255.255.0", false},
        {"10.20.30.40", "1.2.3.4", "0.0.0.0", true}, // /0 holds every address
        {"10.0.0.5", "10.0.0.5", "255.255.255.255", true},
        {"10.0.0.6", "10.0.0.5", "255.255.255.255", false}, // /32 holds one
        {"172.16.200.1", "172.16.0.0", "255.240.0.0", true},
        {"172.32.0.1", "172.16.0.0", "255.240.0.0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Address) + " in " + c.IP + "/" + c.Mask);
        EXPECT_EQ(AddressInNetwork(*ParseAddressText(QString::fromLatin1(c.Address)),
                                   *ParseAddressText(QString::fromLatin1(c.IP)),
                                   *ParseAddressText(QString::fromLatin1(c.Mask))),
                  c.Inside);
    }
}
