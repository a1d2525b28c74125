/*
 * Checks that each service host getter returns its built-in value unless the program key holds a
 * non-empty string under that getter's value name.
 */
#include "PWServiceHosts.h"

#include "PortwendBuildInfo.h"
#include "TBRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

TEST(PWServiceHosts, BuildDefaultsUnlessTheProgramKeyOverrides) {
    struct Row {
        const char *Value;
        // Each row's Host wraps one getter so that all four go through the same checks.
        std::function<QString(TBRegistryStore &)> Host;
        const char *BuiltIn;
    };
    const std::vector<Row> rows = {
        {"EchoServiceHost", [](TBRegistryStore &s) { return PWServiceHosts::EchoService(s); },
         PortwendBuild::EchoServiceHost},
        {"XmlEchoServiceHost", [](TBRegistryStore &s) { return PWServiceHosts::XmlEchoService(s); },
         PortwendBuild::XmlEchoServiceHost},
        {"VersionServiceHost", [](TBRegistryStore &s) { return PWServiceHosts::VersionService(s); },
         PortwendBuild::VersionServiceHost},
        {"ProductSiteHost", [](TBRegistryStore &s) { return PWServiceHosts::ProductSite(s); },
         PortwendBuild::ProductSiteHost},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Value);
        // Each row starts from its own empty store.
        TBMemoryStore store;
        EXPECT_EQ(row.Host(store), QString::fromUtf8(row.BuiltIn)); // no key at all
        TBRegistry registry(KEY_ALL_ACCESS, store);
        ASSERT_TRUE(registry.OpenKey(ProgramKeyPath, true));
        // Surrounding spaces are trimmed from a stored host.
        registry.WriteString(QString::fromUtf8(row.Value), QStringLiteral(" 127.0.0.1:8080 "));
        EXPECT_EQ(row.Host(store), "127.0.0.1:8080");
        registry.WriteString(QString::fromUtf8(row.Value), QString()); // empty: the default again
        EXPECT_EQ(row.Host(store), QString::fromUtf8(row.BuiltIn));
        // An integer under the same name is ignored, like an absent value.
        registry.WriteInteger(QString::fromUtf8(row.Value), 1); // not a string
        EXPECT_EQ(row.Host(store), QString::fromUtf8(row.BuiltIn));
    }
}
