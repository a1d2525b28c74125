#include "PWPortForwardItem.h"

#include "ForwardTestSupport.h"
#include "TBRegistry.h"
#include "TBRegistryFileStore.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {
const QString SubkeyPath = ProgramKeyPath + QStringLiteral("\\SMTP_0");

PWPortForwardItem Home() {
    PWPortForwardItem item;
    item.Name = QStringLiteral("Home");
    item.Server = QStringLiteral("10.0.0.5");
    return item;
}

// Fills the subkey with values written by hand, as a user or an older version might have left them.
void Store(TBMemoryStore &store, const std::function<void(TBRegistry &)> &write) {
    TBRegistry registry(KEY_ALL_ACCESS, store);
    ASSERT_TRUE(registry.OpenKey(SubkeyPath, true));
    write(registry);
}

QStringList StoredNames(TBMemoryStore &store, const QString &path = SubkeyPath) {
    TBRegistry registry(KEY_READ, store);
    return registry.OpenKeyReadOnly(path) ? registry.GetValueNames() : QStringList{QStringLiteral("<no key>")};
}

class PWPortForwardItemTest : public testing::Test {
protected:
    EnglishTextsAndLog Texts;
    TBMemoryStore Memory;
    TBRegistry Registry{KEY_ALL_ACCESS, Memory};
};
} // namespace

TEST_F(PWPortForwardItemTest, NewProfileHoldsTheInitialValuesAndIsIncomplete) {
    const PWPortForwardItem item;
    EXPECT_EQ(item.Name, QString());
    EXPECT_EQ(item.Server, QString());
    EXPECT_EQ(item.Port, 25);
    EXPECT_EQ(item.ListenPort, 25);
    EXPECT_EQ(item.IP, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(item.Mask, QStringLiteral("255.255.255.0"));
    EXPECT_FALSE(item.UseWorkgroup);
    EXPECT_EQ(item.Workgroup, QString());
    EXPECT_FALSE(item.IsValid());
}

TEST_F(PWPortForwardItemTest, CompletenessTest) {
    struct Case {
        const char *Name;
        std::function<void(PWPortForwardItem &)> Change;
        bool Valid;
    };
    const std::vector<Case> cases{
        {"name and server set", [](PWPortForwardItem &) {}, true},
        {"blank name", [](PWPortForwardItem &p) { p.Name = QStringLiteral("   "); }, false},
        {"control characters only", [](PWPortForwardItem &p) { p.Name = QStringLiteral("\t\r\n\x7f"); }, false},
        {"name with blanks around", [](PWPortForwardItem &p) { p.Name = QStringLiteral("  Home\t"); }, true},
        {"empty server", [](PWPortForwardItem &p) { p.Server.clear(); }, false},
        {"blank server", [](PWPortForwardItem &p) { p.Server = QStringLiteral(" \t "); }, false},
        {"port 0", [](PWPortForwardItem &p) { p.Port = 0; }, false},
        {"port -1 passes", [](PWPortForwardItem &p) { p.Port = -1; }, true},
        {"listen port 0", [](PWPortForwardItem &p) { p.ListenPort = 0; }, false},
        {"empty IP", [](PWPortForwardItem &p) { p.IP.clear(); }, false},
        {"IP x passes", [](PWPortForwardItem &p) { p.IP = QStringLiteral("x"); }, true},
        {"blank IP passes (not trimmed)", [](PWPortForwardItem &p) { p.IP = QStringLiteral(" "); }, true},
        {"empty mask", [](PWPortForwardItem &p) { p.Mask.clear(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        PWPortForwardItem item = Home();
        c.Change(item);
        EXPECT_EQ(item.IsValid(), c.Valid);
    }
}

TEST_F(PWPortForwardItemTest, SaveWritesTheValuesInOrder) {
    struct Case {
        bool IsDefault;
        bool UseWorkgroup;
        QStringList Names;
    };
    const std::vector<Case> cases{
        {false,
         false,
         {"Name", "Server", "Port", "Security", "IP", "Mask", "WiFi", "Gateway", "DNSDomain", "Auth", "OAuthIssuer",
          "OAuthClientId", "OAuthScope", "OAuthUser", "UseWorkgroup"}},
        {false,
         true,
         {"Name", "Server", "Port", "Security", "IP", "Mask", "WiFi", "Gateway", "DNSDomain", "Auth", "OAuthIssuer",
          "OAuthClientId", "OAuthScope", "OAuthUser", "UseWorkgroup", "Workgroup"}},
        {true,
         false,
         {"Server", "Port", "Security", "IP", "Mask", "WiFi", "Gateway", "DNSDomain", "Auth", "OAuthIssuer",
          "OAuthClientId", "OAuthScope", "OAuthUser", "UseWorkgroup"}},
        {true,
         true,
         {"Server", "Port", "Security", "IP", "Mask", "WiFi", "Gateway", "DNSDomain", "Auth", "OAuthIssuer",
          "OAuthClientId", "OAuthScope", "OAuthUser", "UseWorkgroup", "Workgroup"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "default " << c.IsDefault << ", workgroup " << c.UseWorkgroup);
        TBMemoryStore fresh;
        TBRegistry registry(KEY_ALL_ACCESS, fresh);
        PWPortForwardItem item = Home();
        item.UseWorkgroup = c.UseWorkgroup;
        item.Workgroup = QStringLiteral("OFFICE");
        EXPECT_TRUE(item.Save(registry, QStringLiteral("SMTP_0"), c.IsDefault));
        EXPECT_FALSE(registry.HasCurrentKey());
        EXPECT_EQ(StoredNames(fresh), c.Names);
    }
}

TEST_F(PWPortForwardItemTest, SavedProfileLoadsBackEqual) {
    PWPortForwardItem saved = Home();
    saved.Port = 587;
    saved.Security = int(PWUpstreamSecurity::StartTls);
    saved.IP = QStringLiteral("192.168.1.77");
    saved.Mask = QStringLiteral("255.255.0.0");
    saved.WiFi = QStringLiteral("Office Wi-Fi");
    saved.Gateway = QStringLiteral("02:42:ac:11:00:07");
    saved.DNSDomain = QStringLiteral("corp.example.com");
    saved.UseWorkgroup = true;
    saved.Workgroup = QStringLiteral("office");
    ASSERT_TRUE(saved.SaveNumbered(Registry, 0));
    PWPortForwardItem loaded;
    EXPECT_TRUE(loaded.Load(Registry, QStringLiteral("SMTP_0"), false));
    EXPECT_FALSE(Registry.HasCurrentKey());
    EXPECT_EQ(loaded, saved);
}

TEST_F(PWPortForwardItemTest, LoadTakesWhatIsStored) {
    using Write = std::function<void(TBRegistry &)>;
    const Write complete = [](TBRegistry &r) {
        r.WriteString(QStringLiteral("Name"), QStringLiteral("Home"));
        r.WriteString(QStringLiteral("Server"), QStringLiteral("10.0.0.5"));
        r.WriteInteger(QStringLiteral("Port"), 587);
        r.WriteString(QStringLiteral("IP"), QStringLiteral("192.168.1.0"));
        r.WriteString(QStringLiteral("Mask"), QStringLiteral("255.255.255.0"));
    };
    struct Case {
        const char *Name;
        Write Extra;
        bool IsDefault;
        bool Valid;
        std::function<void(const PWPortForwardItem &)> Check;
    };
    const std::vector<Case> cases{
        {"complete", {}, false, true, [](const PWPortForwardItem &p) { EXPECT_EQ(p.Port, 587); }},
        {"no Name as a list profile", [](TBRegistry &r) { r.DeleteValue(QStringLiteral("Name")); }, false, false,
         [](const PWPortForwardItem &p) { EXPECT_EQ(p.Name, QString()); }},
        {"default profile ignores a stored Name",
         {},
         true,
         true,
         [](const PWPortForwardItem &p) { EXPECT_EQ(p.Name, QStringLiteral("Default")); }},
        {"Port stored as text keeps 25",
         [](TBRegistry &r) { r.WriteString(QStringLiteral("Port"), QStringLiteral("587")); }, false, true,
         [](const PWPortForwardItem &p) { EXPECT_EQ(p.Port, 25); }},
        {"absent IP reads empty", [](TBRegistry &r) { r.DeleteValue(QStringLiteral("IP")); }, false, false,
         [](const PWPortForwardItem &p) { EXPECT_EQ(p.IP, QString()); }},
        {"absent Mask reads empty", [](TBRegistry &r) { r.DeleteValue(QStringLiteral("Mask")); }, false, false,
         [](const PWPortForwardItem &p) { EXPECT_EQ(p.Mask, QString()); }},
        {"blank Name", [](TBRegistry &r) { r.WriteString(QStringLiteral("Name"), QStringLiteral("  ")); }, false, false,
         [](const PWPortForwardItem &) {}},
        {"any non-zero UseWorkgroup is true",
         [](TBRegistry &r) {
             r.WriteInteger(QStringLiteral("UseWorkgroup"), 7);
             r.WriteString(QStringLiteral("Workgroup"), QStringLiteral("office"));
         },
         false, true,
         [](const PWPortForwardItem &p) {
             EXPECT_TRUE(p.UseWorkgroup);
             EXPECT_EQ(p.Workgroup, QStringLiteral("office"));
         }},
        {"absent UseWorkgroup, Workgroup and Security clear them",
         {},
         false,
         true,
         [](const PWPortForwardItem &p) {
             EXPECT_FALSE(p.UseWorkgroup);
             EXPECT_EQ(p.Workgroup, QString());
             EXPECT_EQ(p.UpstreamSecurity(), PWUpstreamSecurity::Relay);
         }},
        {"Security 2 is TLS", [](TBRegistry &r) { r.WriteInteger(QStringLiteral("Security"), 2); }, false, true,
         [](const PWPortForwardItem &p) { EXPECT_EQ(p.UpstreamSecurity(), PWUpstreamSecurity::Tls); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TBMemoryStore store;
        Store(store, complete);
        if (c.Extra)
            Store(store, c.Extra);
        TBRegistry registry(KEY_READ, store);
        PWPortForwardItem item;
        item.UseWorkgroup = true; // what an absent value must not leave behind
        item.Workgroup = QStringLiteral("STALE");
        item.Security = 1;
        EXPECT_EQ(item.Load(registry, QStringLiteral("SMTP_0"), c.IsDefault), c.Valid);
        EXPECT_FALSE(registry.HasCurrentKey());
        c.Check(item);
    }
}

// Whatever else the file holds as "Security" (a hand edit, another tool), the server is reached over
// TLS rather than in the clear, and the log names the profile and what was found.
TEST_F(PWPortForwardItemTest, SecurityOfAnyOtherKindOrNumberIsTlsAndLogged) {
    const std::vector<QByteArray> found{
        "\"Security\"=\"0\"",
        "\"Security\"=hex(b):00,00,00,00,00,00,00,00",
        "\"Security\"=hex:00",
        "\"Security\"=hex(2):30,00,00,00",
        "\"Security\"=hex(7):30,00,00,00,00,00",
        "\"Security\"=dword:00000009",
        "\"Security\"=dword:ffffffff",
    };
    QTemporaryDir folder;
    for (const QByteArray &value : found) {
        SCOPED_TRACE(value.toStdString());
        const QString path = folder.filePath(QStringLiteral("s.reg"));
        WriteAll(path, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + ProgramKeyPath.toLatin1() +
                           "\\SMTP_0]\n\"Name\"=\"Office\"\n\"Server\"=\"smtp.example.org\"\n" + value +
                           "\n\"IP\"=\"0.0.0.0\"\n\"Mask\"=\"0.0.0.0\"\n");
        TBRegistryFileStore store(path);
        TBRegistry registry(KEY_READ, store);
        PWPortForwardItem item;
        ASSERT_TRUE(item.Load(registry, QStringLiteral("SMTP_0"), false));
        EXPECT_EQ(item.UpstreamSecurity(), PWUpstreamSecurity::Tls);
        EXPECT_EQ(
            Texts.TakeLog(),
            QStringList{QStringLiteral("Unknown \"Security\" value, so this profile's server is reached over TLS; "
                                       "choose its encryption in the profile: Office (") +
                        QString::fromLatin1(value) + QLatin1Char(')')});
    }
    PWPortForwardItem known;
    Store(Memory, [](TBRegistry &r) {
        r.WriteString(QStringLiteral("Name"), QStringLiteral("Home"));
        r.WriteInteger(QStringLiteral("Security"), 1);
    });
    known.Load(Registry, QStringLiteral("SMTP_0"), false);
    EXPECT_EQ(known.UpstreamSecurity(), PWUpstreamSecurity::StartTls);
    EXPECT_TRUE(Texts.TakeLog().isEmpty());
}

TEST_F(PWPortForwardItemTest, MissingSubkeyLeavesTheProfileAlone) {
    PWPortForwardItem item = Home();
    EXPECT_FALSE(item.Load(Registry, QStringLiteral("SMTP_9"), false));
    EXPECT_EQ(item, Home());
}

TEST_F(PWPortForwardItemTest, UnsavedProfileWorkgroupIsNotStored) {
    PWPortForwardItem item = Home();
    item.Workgroup = QStringLiteral("OFFICE");
    ASSERT_TRUE(item.SaveNumbered(Registry, 0));
    PWPortForwardItem loaded;
    ASSERT_TRUE(loaded.Load(Registry, QStringLiteral("SMTP_0"), false));
    EXPECT_EQ(loaded.Workgroup, QString());
}

TEST_F(PWPortForwardItemTest, RefusedWriteStopsTheSave) {
    const QStringList order{"Name",       "Server",    "Port",         "Security", "IP",          "Mask",
                            "WiFi",       "Gateway",   "DNSDomain",    "Auth",     "OAuthIssuer", "OAuthClientId",
                            "OAuthScope", "OAuthUser", "UseWorkgroup", "Workgroup"};
    for (int refused = 1; refused <= order.size(); ++refused) {
        SCOPED_TRACE(testing::Message() << "write " << refused << " refused");
        TBMemoryStore store;
        Store(store, [](TBRegistry &) {});
        TBRegistry registry(KEY_ALL_ACCESS, store);
        PWPortForwardItem item = Home();
        item.UseWorkgroup = true;
        store.RefuseNthWrite(refused);
        EXPECT_FALSE(item.SaveNumbered(registry, 0));
        EXPECT_FALSE(registry.HasCurrentKey());
        EXPECT_EQ(StoredNames(store), order.mid(0, refused - 1));
    }
}

TEST_F(PWPortForwardItemTest, SubkeyThatCannotBeOpenedForWritingIsAFailure) {
    TBRegistry readOnly(KEY_READ, Memory);
    EXPECT_FALSE(Home().Save(readOnly, QStringLiteral("SMTP_0"), false));
    EXPECT_EQ(StoredNames(Memory), QStringList{QStringLiteral("<no key>")});
}

TEST_F(PWPortForwardItemTest, SaveNumberedNamesTheSubkeyByIndex) {
    ASSERT_TRUE(Home().SaveNumbered(Registry, 12));
    EXPECT_EQ(StoredNames(Memory, ProgramKeyPath + QStringLiteral("\\SMTP_12")).size(), 15);
    EXPECT_EQ(PWPortForwardItem::NumberedKeyName(7), QStringLiteral("SMTP_7"));
}

TEST_F(PWPortForwardItemTest, AssignCopiesEveryFieldWithListenPort) {
    PWPortForwardItem source = Home();
    source.Port = 2525;
    source.ListenPort = 2526;
    source.IP = QStringLiteral("10.1.0.0");
    source.Mask = QStringLiteral("255.255.0.0");
    source.UseWorkgroup = true;
    source.Workgroup = QStringLiteral("OFFICE");
    PWPortForwardItem copy;
    copy.Assign(source);
    EXPECT_EQ(copy, source);
    EXPECT_EQ(copy.ListenPort, 2526);
}
