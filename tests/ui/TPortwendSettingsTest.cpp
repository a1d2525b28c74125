/*
 * Tests of the settings dialog, driven through its named child widgets. Each test starts the
 * controller from SettingsFixture, builds a TPortwendSettings on it, sets fields or clicks
 * buttons, and then checks the controller, the stored registry file and the texts gathered in
 * Boxes. A modal editor is answered in advance with OnNextModal, so a click that opens one returns
 * after the callback has filled it and pressed Save. Edits reach the controller and the store only
 * through OK, and OK is refused while a number is out of range.
 */
#include "TPortwendSettings.h"

#include "../netdetect/FakeIcmpProber.h"
#include "PWIPNumbers.h"
#include "PWSettings.h"
#include "SettingsFixture.h"
#include "TBRegFileFormat.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

namespace {
// The editor's fields as a user fills them, then Save.
void FillEditorAndSave(QDialog &editor, const QString &name, const QString &server) {
    // Only name and server differ between callers; the address and mask pair is the same every
    // time.
    Child<QLineEdit>(editor, "eName").setText(name);
    Child<QLineEdit>(editor, "eServer").setText(server);
    Child<QLineEdit>(editor, "eIP").setText(QStringLiteral("172.16.0.0"));
    Child<QLineEdit>(editor, "eMask").setText(QStringLiteral("255.255.0.0"));
    Click(editor, "Save");
}

// Gives the item texts in row order, so a whole list can be compared at once, including the
// "<Default>" row at 0.
QStringList Entries(const QListWidget &list) {
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries << list.item(i)->text();
    return entries;
}
} // namespace

TEST_F(SettingsFixture, ListButtonsFollowTheSelection) {
    Start();
    for (const char *name : {"Home", "Office", "Train"})
        AddLiveProfile(QLatin1String(name));
    TPortwendSettings dialog(Controller.get());
    auto &list = Child<QListWidget>(dialog, "ListBox");
    // The default entry always comes first, ahead of the profiles in their live order.
    EXPECT_EQ(Entries(list), (QStringList{"<Default>", "Home", "Office", "Train"}));
    struct Case {
        int Row;
        bool Edit, Delete, Up, Down;
    };
    // Row -1 is no selection, so nothing but Add is enabled. Row 0, the default entry, can be
    // edited but not deleted or moved. The first profile (row 1) can only move down, the last (row
    // 3) only up, and the middle one both ways.
    for (const Case &c : std::vector<Case>{{-1, false, false, false, false},
                                           {0, true, false, false, false},
                                           {1, true, true, false, true},
                                           {2, true, true, true, true},
                                           {3, true, true, true, false}}) {
        SCOPED_TRACE(c.Row);
        // The button states are read right after the row changes, so the dialog updates them as
        // the selection changes.
        list.setCurrentRow(c.Row);
        EXPECT_EQ(Child<QPushButton>(dialog, "EditButton").isEnabled(), c.Edit);
        EXPECT_EQ(Child<QAction>(dialog, "EditFPMenu").isEnabled(), c.Edit);
        EXPECT_EQ(Child<QPushButton>(dialog, "DeleteButton").isEnabled(), c.Delete);
        EXPECT_EQ(Child<QAction>(dialog, "DeleteFPMenu").isEnabled(), c.Delete);
        EXPECT_EQ(Child<QPushButton>(dialog, "MoveUpButton").isEnabled(), c.Up);
        EXPECT_EQ(Child<QPushButton>(dialog, "MoveDownButton").isEnabled(), c.Down);
        EXPECT_TRUE(Child<QPushButton>(dialog, "AddButton").isEnabled());
    }
}

// The test runs twice on the same live profiles. Cancel must leave them as Home, Office, so the OK
// pass starts from the same state.
TEST_F(SettingsFixture, ProfileEditsStayInTheWorkingCopyUntilOk) {
    StartAndRun();
    AddLiveProfile(QStringLiteral("Home"));
    AddLiveProfile(QStringLiteral("Office"));
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "OK" : "Cancel");
        TPortwendSettings dialog(Controller.get());
        auto &list = Child<QListWidget>(dialog, "ListBox");
        OnNextModal(
            [](QDialog &editor) { FillEditorAndSave(editor, QStringLiteral("Train"), QStringLiteral("smtp.train")); });
        Click(dialog, "AddButton");
        // Row 0 is the default entry, so the editor changes the default profile's server.
        list.setCurrentRow(0);
        OnNextModal([](QDialog &editor) {
            Child<QLineEdit>(editor, "eServer").setText(QStringLiteral("relay.example.org"));
            Click(editor, "Save");
        });
        Click(dialog, "EditButton");
        list.setCurrentRow(1);
        Click(dialog, "DeleteButton"); // the box is answered Yes
        // After Home at row 1 is deleted, the rows are <Default>, Office, Train. Moving row 2 up
        // gives <Default>, Train, Office, and the selection follows Train to row 1.
        list.setCurrentRow(2);
        Click(dialog, "MoveUpButton");
        EXPECT_EQ(Entries(list), (QStringList{"<Default>", "Train", "Office"}));
        EXPECT_EQ(list.currentRow(), 1);
        // Only the delete confirmation raised a box.
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, QStringLiteral("Do you really want to delete the selected item?"));
        // Clearing here lets the OK pass check that saving itself raised no box.
        Boxes.clear();
        Click(dialog, confirm ? "OkButton" : "CancelButton");
        if (!confirm) {
            EXPECT_EQ(LiveNames(), (QStringList{"Home", "Office"}));
            EXPECT_TRUE(Controller->PortForward()->DefaultProfile.Server.isEmpty());
            continue;
        }
        EXPECT_EQ(LiveNames(), (QStringList{"Train", "Office"}));
        EXPECT_EQ(Controller->PortForward()->DefaultProfile.Server, QStringLiteral("relay.example.org"));
        TBRegistry stored(KEY_READ, *Store);
        // SMTP_0 holds the first profile, which after the move is Train and not the deleted Home.
        ASSERT_TRUE(stored.OpenKeyReadOnly(ProgramKeyPath + QStringLiteral("\\SMTP_0")));
        EXPECT_EQ(stored.ReadString(QStringLiteral("Name")), QStringLiteral("Train"));
        EXPECT_TRUE(Boxes.empty());
    }
}

// The values are put straight into the settings. The spin box still shows 70000, so the range is
// checked only when OK is pressed, and the box quotes the field's caption and its 1 - 65535 range.
TEST_F(SettingsFixture, OutOfRangeNumbersAreShownAndRefusedAtOk) {
    StartAndRun();
    Controller->Settings().Port = 70000;
    Controller->Settings().TraceRouteMaxTTL = 99; // only refused while trace route is the detection
    TPortwendSettings dialog(Controller.get());
    auto &port = Child<QSpinBox>(dialog, "Port");
    EXPECT_EQ(port.value(), 70000);
    Click(dialog, "OkButton");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("Value out of range: Listen to port 70000 (1 - 65535)"));
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "still open";
    port.setValue(2525);
    Click(dialog, "OkButton");
    // Still one box: the second OK passes and raises nothing new, and the TTL of 99 is kept as it
    // was.
    EXPECT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Controller->Settings().Port, 2525);
    EXPECT_EQ(Controller->Settings().TraceRouteMaxTTL, 99);
}

TEST_F(SettingsFixture, OkPutsTheSettingsIntoEffectAndKeepsIgnoredAddressesOfDownInterfaces) {
    Addresses->Listed = {QStringLiteral("192.168.7.20"), QStringLiteral("10.9.0.2")};
    StartAndRun();
    Controller->IPNumbers()->IgnoreList = {QStringLiteral("10.9.0.2"), QStringLiteral("172.20.0.9")};
    TPortwendSettings dialog(Controller.get());
    auto &ignored = Child<QListWidget>(dialog, "IgnoredIPsList");
    // Listed addresses come first, in listed order. Ignored addresses missing from that list
    // follow, marked "(not connected)".
    EXPECT_EQ(Entries(ignored), (QStringList{"192.168.7.20", "10.9.0.2", "172.20.0.9 (not connected)"}));
    ignored.item(0)->setCheckState(Qt::Checked);
    Child<QCheckBox>(dialog, "WriteLogFile").setChecked(true);
    Child<QLineEdit>(dialog, "LogFileName").setText(QStringLiteral("relay.log"));
    Child<QSpinBox>(dialog, "NetworkDetectionInterval").setValue(12);
    Click(dialog, "OkButton");
    const PWSettings &settings = Controller->Settings();
    EXPECT_EQ(Controller->IPNumbers()->IgnoreList, (QStringList{"192.168.7.20", "10.9.0.2", "172.20.0.9"}));
    // A bare file name is placed in the state folder.
    EXPECT_EQ(settings.LogFileName, PWSettings::StateFolder() + QStringLiteral("/relay.log"));
    // The interval is given in seconds, so 12 becomes 12000 ms.
    EXPECT_EQ(Controller->Timer("WatchIPTimer").interval(), 12000);
    Controller->AddLog(QStringLiteral("after OK"));
    Controller->EventLog().Flush();
    // A line logged after OK and flushed creates the file, so the log file setting is live without
    // a restart.
    EXPECT_TRUE(QFile::exists(PWSettings::StateFolder() + QStringLiteral("/relay.log")));
}

TEST_F(SettingsFixture, StartWithSessionWritesAndRemovesTheAutostartEntry) {
    StartAndRun();
    // The autostart entry is looked for under the fixture's Home folder.
    const QString entry = Home.path() + QStringLiteral("/autostart/org.portwend.Portwend.desktop");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        TPortwendSettings dialog(Controller.get());
        auto &box = Child<QCheckBox>(dialog, "StartWithSession");
        // On the first pass there is no entry, so the box is unchecked. On the second pass the
        // entry written by the first pass is there, so it shows checked.
        EXPECT_EQ(box.isChecked(), !on) << "shows whether the entry is there";
        box.setChecked(on);
        Click(dialog, "OkButton");
        EXPECT_EQ(QFile::exists(entry), on);
    }
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(SettingsFixture, RefusedStoreWriteOnOkIsToldAndLeavesTheStoreAsItWas) {
    StartAndRun();
    AddLiveProfile(QStringLiteral("Office"));
    // The store is serialized before OK so it can be compared byte for byte afterwards.
    const QByteArray before = SerializeRegFile(Store->Snapshot());
    TPortwendSettings dialog(Controller.get());
    Child<QSpinBox>(dialog, "Port").setValue(2626);
    Store->RefuseNthWrite(20); // past the settings' own values, inside the profiles
    Click(dialog, "OkButton");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].Text.startsWith(QStringLiteral("The settings could not be saved")));
    EXPECT_TRUE(Boxes[0].Text.endsWith(QStringLiteral("portwend.reg")));
    // A write that fails in the middle of the profiles leaves no partial change behind.
    EXPECT_EQ(SerializeRegFile(Store->Snapshot()), before);
    EXPECT_EQ(Controller->Settings().Port, 2626) << "what the user entered is in effect";
    EXPECT_TRUE(Controller->LogLines().last().endsWith(Boxes[0].Text))
        << "the box says what the log says, reason included";
}

// Each case scripts the fake ICMP prober and names the single box text it expects.
TEST_F(SettingsFixture, TraceRouteTestShowsTheHopsOrSaysWhyItCannotRun) {
    struct Case {
        const char *What;
        std::function<void(FakeIcmpScript &)> Script;
        QString Shown;
    };
    const std::vector<Case> cases{
        {"no ICMP socket", [](FakeIcmpScript &s) { s.Refuse = true; },
         QStringLiteral("The trace route cannot run: refused by the test")},
        {"two hops, then the destination",
         [](FakeIcmpScript &s) {
             // The destination answers at hop 3, which is why its address appears as the last line
             // shown.
             s.Answers = {{1, QStringLiteral("10.0.0.1")}, {2, QStringLiteral("10.1.0.1")}, {3, s.Destination}};
         },
         QStringLiteral("10.0.0.1\n10.1.0.1\n10.77.3.2")},
        {"nobody answers", [](FakeIcmpScript &) {}, QStringLiteral("No hop answered.")},
        {"a name that does not resolve", [](FakeIcmpScript &s) { s.Resolvable = false; },
         QStringLiteral("The destination name could not be resolved: mail.example.invalid")},
    };
    // The script is shared, so the test can change it after the factory has captured it. Prober is
    // set before Start so the controller uses the fake.
    auto script = std::make_shared<FakeIcmpScript>();
    Prober = FakeIcmpProber::Factory(script);
    Start();
    TPortwendSettings dialog(Controller.get());
    Child<QRadioButton>(dialog, "DetectionTraceroute").setChecked(true);
    Child<QLineEdit>(dialog, "TracerouteDestination").setText(QStringLiteral("mail.example.invalid"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        // Each case starts from a script that resolves, is not refused and has no answers, so no
        // setting carries over from the case before.
        script->Refuse = false;
        script->Resolvable = true;
        script->Answers.clear();
        c.Script(*script);
        Boxes.clear();
        Click(dialog, "TracerouteTestButton");
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, c.Shown);
        // After every outcome, including a refusal, both buttons are usable again.
        EXPECT_TRUE(Child<QPushButton>(dialog, "OkButton").isEnabled());
        EXPECT_TRUE(Child<QPushButton>(dialog, "TracerouteTestButton").isEnabled());
    }
}
