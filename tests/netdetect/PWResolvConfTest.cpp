/*
 * Checks how PWResolvConf takes the DNS domain from resolv.conf text: the last domain or search
 * line wins, giving its first name lower-cased with any trailing dot dropped. Comment lines and a
 * bare dot give an empty domain, as does an unreadable file.
 */
#include "PWResolvConf.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PWResolvConf, TheLastDomainOrSearchLineGivesTheDomain) {
    const std::vector<std::pair<const char *, const char *>> rows{
        {"nameserver 10.0.0.53\n", ""},
        {"search corp.example.com example.com\nnameserver 10.0.0.53\n", "corp.example.com"},
        {"domain Corp.Example.com.\n", "corp.example.com"},
        {"domain a.example\nsearch b.example\n", "b.example"},
        {"# search commented.example\n; domain also.example\n", ""},
        {"search\t tabs.example \n", "tabs.example"},
        {"search .\n", ""},
    };
    for (const auto &[text, domain] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PWResolvConf::DomainInText(QString::fromLatin1(text)), QLatin1String(domain));
    }
    EXPECT_EQ(PWResolvConf::Domain(QStringLiteral("/nonexistent/resolv.conf")), QString());
}
