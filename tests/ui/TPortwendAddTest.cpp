/*
 * Tests the profile editor dialog TPortwendAdd. The EditorTest fixture sends every message box to
 * a recorder that answers Ok, so each refusal appears as a "Caption: Text" string in Boxes instead
 * of blocking the test. Save is checked against a table of stored profiles: each is either
 * accepted with result Accepted, or refused with exactly one message and the loaded profile left
 * uncommitted. Further tests cover the controls the catch-all profile disables, the "Use current"
 * network facts and their normalisation on Save, the round trip of the security choice, and the
 * accessible names of focusable controls in this editor and the settings form.
 */
#include "TPortwendAdd.h"

#include "EnglishTextsAndLog.h"
#include "PWIPNumbers.h"
#include "QtWidgetsApp.h"
#include "TBMessageBox.h"
#include "TPortwendSettings.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {
PWPortForwardItem Office() {
    PWPortForwardItem profile;
    profile.Name = QStringLiteral("Office");
    profile.Server = QStringLiteral("smtp.office.example");
    profile.Port = 587;
    profile.IP = QStringLiteral("10.0.0.0");
    profile.Mask = QStringLiteral("255.0.0.0");
    return profile;
}

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Recording "caption: text" and answering Ok lets a test compare the exact message while
        // the code under test carries on as if OK had been pressed.
        TBMessageBox::SetAnswerer([this](const TBMessageRequest &request) {
            Boxes << request.Caption + QStringLiteral(": ") + request.Text;
            return TBMessageButton::Ok;
        });
    }
    // The installed lambda captures this, so leaving it in place after the fixture is destroyed
    // would write into a destroyed list.
    void TearDown() override { TBMessageBox::SetAnswerer({}); }

    // The result of findChild is dereferenced without a check, so the name must match the
    // objectName of an existing child.
    template <class T> T &Field(const char *name) { return *Editor.findChild<T *>(QLatin1String(name)); }

    // Members are built in declaration order, so the application exists before Editor, a widget,
    // is constructed.
    QApplication &App = EnsureQtWidgetsApp();
    EnglishTextsAndLog Texts;
    TPortwendAdd Editor;
    QStringList Boxes;
};
} // namespace

TEST_F(EditorTest, SaveAcceptsCompleteProfilesAndSaysWhyOthersAreRefused) {
    // Stored changes the Office profile before it is loaded. An empty Refusal means Save must
    // accept, and SavedIP is then the IP that Profile() must hold.
    struct Case {
        const char *What;
        bool IsDefault;
        std::function<void(PWPortForwardItem &)> Stored;
        QString Refusal; // empty: accepted
        QString SavedIP = QStringLiteral("10.0.0.0");
    };
    const QString incomplete = QStringLiteral("Error: You must enter all values, try again");
    const std::vector<Case> cases{
        {"complete", false, [](PWPortForwardItem &) {}, {}},
        {"blank name", false, [](PWPortForwardItem &p) { p.Name = QStringLiteral("   "); }, incomplete},
        {"no server", false, [](PWPortForwardItem &p) { p.Server.clear(); }, incomplete},
        {"named like the catch-all", false,
         [](PWPortForwardItem &p) {
             // Still refused: the exemption from needing a server follows the IsDefault flag given
             // to EditProfile, not the name "Default".
             p.Name = QStringLiteral("Default");
             p.Server.clear();
         },
         incomplete},
        {"the catch-all without a server",
         true,
         [](PWPortForwardItem &p) {
             // With IsDefault true, an empty server, IP and mask are accepted, and SavedIP is {},
             // so the blank IP is what gets saved.
             p.Server.clear();
             p.IP.clear();
             p.Mask.clear();
         },
         {},
         {}},
        {"stored port out of range", false, [](PWPortForwardItem &p) { p.Port = 70000; },
         QStringLiteral("Error: Value out of range: Port 70000 (1 - 65535)")},
        {"leading zeros, read as the matcher reads them",
         false,
         [](PWPortForwardItem &p) { p.IP = QStringLiteral(" 010.000.0.0"); },
         {}},
        {"short form", false, [](PWPortForwardItem &p) { p.IP = QStringLiteral("10.1"); },
         QStringLiteral("Error: Not an IPv4 address: 10.1")},
        {"hexadecimal part", false, [](PWPortForwardItem &p) { p.IP = QStringLiteral("0x0A.0.0.0"); },
         QStringLiteral("Error: Not an IPv4 address: 0x0A.0.0.0")},
        {"mask with a gap", false, [](PWPortForwardItem &p) { p.Mask = QStringLiteral("255.0.255.0"); },
         QStringLiteral("Error: Not a network mask: 255.0.255.0")},
        {"gateway that is no hardware address", false,
         [](PWPortForwardItem &p) { p.Gateway = QStringLiteral("02:42"); },
         QStringLiteral("Error: The gateway is not a hardware (MAC) address such as 02:42:ac:11:00:07: 02:42")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        Boxes.clear();
        PWPortForwardItem stored = Office();
        c.Stored(stored);
        // The one Editor is reused by every case, so the result is reset first; Accepted
        // afterwards can then only come from this round's Save.
        Editor.setResult(QDialog::Rejected);
        Editor.EditProfile(stored, c.IsDefault);
        Field<QPushButton>("Save").click();
        if (c.Refusal.isEmpty()) {
            // On failure, every recorded message is printed, one per line.
            EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(Editor.result(), QDialog::Accepted);
            EXPECT_EQ(Editor.Profile().IP, c.SavedIP);
        } else {
            EXPECT_EQ(Boxes, QStringList{c.Refusal});
            EXPECT_EQ(Editor.result(), QDialog::Rejected);
            // A refused Save leaves Profile() equal to the profile that was loaded.
            EXPECT_EQ(Editor.Profile(), stored) << "nothing is committed by a refused Save";
        }
    }
}

TEST_F(EditorTest, TheCatchAllKeepsItsNameAndNetworkOutOfReach) {
    // Loaded as the catch-all, eight controls must be disabled while the server field stays
    // editable.
    Editor.EditProfile(Office(), true);
    for (const char *field :
         {"eName", "eIP", "eMask", "InsertIP", "eWiFi", "eGateway", "eDNSDomain", "UseCurrentFacts"})
        EXPECT_FALSE(Field<QWidget>(field).isEnabled()) << field;
    EXPECT_TRUE(Field<QLineEdit>("eServer").isEnabled());
    Editor.EditProfile(Office(), false);
    EXPECT_TRUE(Field<QLineEdit>("eName").isEnabled());
    // The workgroup field starts disabled and becomes editable once the bUseWorkgroup group box is
    // checked.
    EXPECT_FALSE(Field<QLineEdit>("eWorkgroup").isEnabled());
    Field<QGroupBox>("bUseWorkgroup").setChecked(true);
    EXPECT_TRUE(Field<QLineEdit>("eWorkgroup").isEnabled());
}

namespace {
// Current() returns whatever Facts holds, so the test chooses the network that "Use current" sees.
class GivenFacts final : public PWNetworkFactsSource {
public:
    PWNetworkFacts Current() override { return Facts; }
    PWNetworkFacts Facts;
};
} // namespace

// "Use current" takes the network the machine is on now; Save keeps the gateway in its normal form.
TEST(EditorNetworkFacts, UseCurrentFillsTheFieldsAndSaveNormalisesTheGateway) {
    EnsureQtWidgetsApp();
    EnglishTextsAndLog texts;
    auto facts = std::make_shared<GivenFacts>();
    // The fields are given in the order Wi-Fi name, gateway, DNS domain, which are the values
    // checked below.
    facts->Facts = {QStringLiteral("Office Wi-Fi"), QStringLiteral("02:42:ac:11:00:07"),
                    QStringLiteral("corp.example.com")};
    PWDetectionSources sources;
    sources.Facts = facts;
    // The editor takes &numbers, so its "Use current" button reads from GivenFacts. numbers is
    // declared before editor, so it outlives it.
    PWIPNumbers numbers(QString(), sources);
    TPortwendAdd editor(&numbers);
    editor.EditProfile(Office(), false);
    auto &wifi = *editor.findChild<QLineEdit *>(QStringLiteral("eWiFi"));
    auto &gateway = *editor.findChild<QLineEdit *>(QStringLiteral("eGateway"));
    auto &domain = *editor.findChild<QLineEdit *>(QStringLiteral("eDNSDomain"));
    editor.findChild<QPushButton *>(QStringLiteral("UseCurrentFacts"))->click();
    EXPECT_EQ(wifi.text(), QStringLiteral("Office Wi-Fi"));
    EXPECT_EQ(gateway.text(), QStringLiteral("02:42:ac:11:00:07"));
    EXPECT_EQ(domain.text(), QStringLiteral("corp.example.com"));
    // The typed values use dashes, capitals and a trailing dot; Save must store the gateway in
    // lower case with colons, and the domain in lower case without the dot.
    gateway.setText(QStringLiteral("02-42-AC-11-00-08"));
    domain.setText(QStringLiteral("Corp.Example.COM."));
    editor.findChild<QPushButton *>(QStringLiteral("Save"))->click();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(editor.Profile().WiFi, QStringLiteral("Office Wi-Fi"));
    EXPECT_EQ(editor.Profile().Gateway, QStringLiteral("02:42:ac:11:00:08"));
    EXPECT_EQ(editor.Profile().DNSDomain, QStringLiteral("corp.example.com"));
}

// Each stored choice shows as its button, and the button chosen is what Save stores.
TEST_F(EditorTest, SecurityChoiceShowsAndSavesTheStoredMode) {
    // Each stored Security value matches its index in this table, so cases[chosen] names the
    // button for the value chosen.
    const std::vector<std::pair<qint32, const char *>> cases{
        {0, "rbSecurityRelay"}, {1, "rbSecurityStartTls"}, {2, "rbSecurityTls"}};
    for (const auto &[stored, button] : cases) {
        SCOPED_TRACE(button);
        PWPortForwardItem profile = Office();
        profile.Security = stored;
        Editor.EditProfile(profile, false);
        EXPECT_TRUE(Field<QRadioButton>(button).isChecked());
        // This picks a different mode from the one loaded, e.g. stored 2 gives (2 + 1) % 3 = 0, so
        // the relay button is clicked and 0 must be saved.
        const qint32 chosen = (stored + 1) % 3;
        Field<QRadioButton>(cases[chosen].second).click();
        Field<QPushButton>("Save").click();
        EXPECT_EQ(Editor.Profile().Security, chosen);
    }
}

// What a screen reader (and the accessibility-bus tests) find a control by: every control that takes
// the keyboard focus has a name, in both forms.
TEST(EditorAndSettingsForms, EveryFocusableControlHasAnAccessibleName) {
    EnsureQtWidgetsApp();
    EnglishTextsAndLog texts;
    std::vector<std::unique_ptr<QWidget>> forms;
    forms.push_back(std::make_unique<TPortwendAdd>());
    forms.push_back(std::make_unique<TPortwendSettings>());
    for (const auto &form : forms) {
        for (QWidget *control : form->findChildren<QWidget *>()) {
            // Skipped: controls that take no focus, Qt's internal qt_ children, the editor inside
            // a spin box, file dialogs, tab widgets, and anything in another top-level window.
            if (control->focusPolicy() == Qt::NoFocus || control->objectName().startsWith(QLatin1String("qt_")) ||
                qobject_cast<QAbstractSpinBox *>(control->parentWidget()) || control->inherits("QFileDialog") ||
                control->inherits("QTabWidget") /* its page tabs carry the names */ || control->window() != form.get())
                continue;
            SCOPED_TRACE(control->objectName().toStdString());
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
            // ASSERT ends the test at the first control that has no accessibility interface at
            // all.
            ASSERT_TRUE(accessible);
            EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty());
        }
    }
}
