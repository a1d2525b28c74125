// What the user wrote survives the settings dialog: the keyring is waited for without blocking,
// incomplete profiles come back as they were, typed numbers and log names are refused with a reason,
// and the windows inside block only the dialog.
#include "FakeKeyring.h"
#include "PWLogFileName.h"
#include "PWSettings.h"
#include "SettingsFixture.h"
#include "TBAutostart.h"
#include "TestFiles.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {
QString StoredString(TBMemoryStore &store, const QString &key, const QString &name) {
    TBRegistry registry(KEY_READ, store);
    if (!registry.OpenKeyReadOnly(ProgramKeyPath + key))
        return QStringLiteral("<no key>");
    return registry.ValueExists(name) ? ReadStringDef(registry, name) : QStringLiteral("<none>");
}

// Creates the profile key under the program key. A null name writes no Name value, and the port is
// written as given, even 0, so incomplete profiles can be set up.
void WriteProfile(TBMemoryStore &store, const QString &key, const QString &name, qint32 port) {
    TBRegistry registry(KEY_ALL_ACCESS, store);
    ASSERT_TRUE(registry.OpenKey(ProgramKeyPath + QLatin1Char('\\') + key, true));
    if (!name.isNull())
        registry.WriteString(QStringLiteral("Name"), name);
    registry.WriteString(QStringLiteral("Server"), QStringLiteral("smtp.example.org"));
    registry.WriteInteger(QStringLiteral("Port"), port);
    registry.WriteString(QStringLiteral("IP"), QStringLiteral("10.1.0.0"));
    registry.WriteString(QStringLiteral("Mask"), QStringLiteral("255.255.0.0"));
}

QStringList Entries(const QListWidget &list) {
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries << list.item(i)->text();
    return entries;
}

// Selecting everything first makes the typed text replace the current value instead of being
// inserted into it.
void TypeInto(QSpinBox &spin, const QString &text) {
    spin.selectAll();
    QTest::keyClicks(&spin, text);
}
} // namespace

class SettingsKeyring : public SettingsFixture {
protected:
    // The fake keyring holds requests until the test answers them with AnswerNext, so a pending
    // save can be observed.
    std::shared_ptr<FakeKeyring> Desk = std::make_shared<FakeKeyring>();

    // The dialog as the window keeper holds it, OK pressed with a proxy password to keep.
    QPointer<TPortwendSettings> OkWithPassword() {
        // The keyring must be set before StartAndRun so that the controller started here uses the
        // fake.
        Keyring = Desk;
        Controller.reset(); // one controller per settings file
        StartAndRun();
        // The dialog has no owner; the QPointer returned turns null once a test deletes it.
        auto *dialog = new TPortwendSettings(Controller.get());
        Child<QGroupBox>(*dialog, "UseProxy").setChecked(true);
        Child<QLineEdit>(*dialog, "ProxyUsername").setText(QStringLiteral("roaming"));
        Child<QLineEdit>(*dialog, "ProxyPassword").setText(QStringLiteral("s3cret"));
        // OK with a proxy password leaves one keyring request pending, so the dialog is still open
        // when returned.
        Click(*dialog, "OkButton");
        return dialog;
    }
};

TEST_F(SettingsKeyring, OkClosesOnlyOnceTheKeyringAnsweredAndNothingClosesItMeanwhile) {
    QPointer<TPortwendSettings> dialog = OkWithPassword();
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    ASSERT_EQ(Desk->Waiting(), 1u);
    // Cancel, Escape and close are each tried while the keyring request is pending.
    dialog->reject();
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    dialog->close();
    EXPECT_TRUE(finished.isEmpty()) << "Cancel, Escape and close wait for the keyring";
    // The username is not yet saved while the keyring has not answered.
    EXPECT_NE(StoredString(*Store, QString(), QStringLiteral("ProxyUsername")), QStringLiteral("roaming"));

    // Answering finishes the dialog once, as Accepted. The secret goes to the keyring, the
    // username to the store, and the stored password value is empty.
    Desk->AnswerNext();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Desk->Entries.begin()->second, QStringLiteral("s3cret"));
    EXPECT_EQ(StoredString(*Store, QString(), QStringLiteral("ProxyUsername")), QStringLiteral("roaming"));
    EXPECT_TRUE(StoredString(*Store, QString(), QStringLiteral("ProxyPassword")).isEmpty());
    EXPECT_TRUE(Boxes.empty());
    delete dialog;
}

TEST_F(SettingsKeyring, AnAnswerAfterTheDialogOrTheProgramHasGoneIsHarmless) {
    QPointer<TPortwendSettings> dialog = OkWithPassword();
    // The dialog is deleted before the keyring answers; the answer must still save the username.
    delete dialog; // the program quits while the keyring still asks
    Desk->AnswerNext();
    EXPECT_EQ(StoredString(*Store, QString(), QStringLiteral("ProxyUsername")), QStringLiteral("roaming"))
        << "the edits in effect are still saved";

    Store = std::make_shared<TBMemoryStore>(); // a start that asks the keyring first is another test's
    dialog = OkWithPassword();
    // This time the controller is gone before the answer comes; answering and then deleting the
    // dialog must show no message.
    Controller.reset();
    Desk->AnswerNext();
    delete dialog;
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(SettingsFixture, IncompleteProfilesAreShownMarkedAndSavedBackUnchanged) {
    // SMTP_0 has no name, SMTP_1 has port 0, and SMTP_2 is complete.
    WriteProfile(*Store, QStringLiteral("SMTP_0"), QString(), 25);
    WriteProfile(*Store, QStringLiteral("SMTP_1"), QStringLiteral("Office"), 0);
    WriteProfile(*Store, QStringLiteral("SMTP_2"), QStringLiteral("Home"), 587);
    StartAndRun();
    TPortwendSettings dialog(Controller.get());
    auto &list = Child<QListWidget>(dialog, "ListBox");
    // Row 0 is the catch-all. A nameless profile shows only "(incomplete)", and a named one gets
    // the mark after its name.
    EXPECT_EQ(Entries(list), (QStringList{"<Default>", "(incomplete)", "Office (incomplete)", "Home"}));
    Click(dialog, "OkButton");
    EXPECT_TRUE(Boxes.empty());
    // OK with no edits writes both incomplete profiles back: their servers are kept, SMTP_0 has an
    // empty Name, and SMTP_1 keeps port 0.
    for (const char *key : {"\\SMTP_0", "\\SMTP_1"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(StoredString(*Store, QLatin1String(key), QStringLiteral("Server")),
                  QStringLiteral("smtp.example.org"));
    }
    EXPECT_EQ(StoredString(*Store, QStringLiteral("\\SMTP_0"), QStringLiteral("Name")), QString());
    EXPECT_EQ(StoredString(*Store, QStringLiteral("\\SMTP_1"), QStringLiteral("Name")), QStringLiteral("Office"));
    TBRegistry registry(KEY_READ, *Store);
    ASSERT_TRUE(registry.OpenKeyReadOnly(ProgramKeyPath + QStringLiteral("\\SMTP_1")));
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("Port")), 0);

    TPortwendSettings again(Controller.get());
    auto &relisted = Child<QListWidget>(again, "ListBox");
    // Row 1 is the nameless SMTP_0. The handler runs inside the editor that EditButton opens,
    // names the profile and saves it, so the row loses its mark.
    relisted.setCurrentRow(1);
    OnNextModal([](QDialog &editor) {
        Child<QLineEdit>(editor, "eName").setText(QStringLiteral("Cafe"));
        Click(editor, "Save");
    });
    Click(again, "EditButton");
    EXPECT_EQ(Entries(relisted), (QStringList{"<Default>", "Cafe", "Office (incomplete)", "Home"}));
}

TEST_F(SettingsFixture, TypedNumbersOutsideTheirRangeAreRefusedAsStoredOnesAre) {
    struct Case {
        const char *Spin;
        const char *Typed;
        const char *Shown;
    };
    StartAndRun();
    // "Port" is the settings dialog's listening port and "ePort" is the editor's port; each has
    // its own label in the message.
    for (const Case &c : std::vector<Case>{{"Port", "0", "Listen to port 0 (1 - 65535)"},
                                           {"Port", "70000", "Listen to port 70000 (1 - 65535)"},
                                           {"ePort", "0", "Port 0 (1 - 65535)"},
                                           {"ePort", "70000", "Port 70000 (1 - 65535)"}}) {
        SCOPED_TRACE(std::string(c.Spin) + " " + c.Typed);
        Boxes.clear();
        TPortwendSettings dialog(Controller.get());
        dialog.show(); // Return presses the default button of a window on the screen
        const bool inEditor = QLatin1String(c.Spin) == QLatin1String("ePort");
        if (inEditor) {
            // Row 0 is the catch-all; a server is filled in so that only the port can cause a
            // refusal.
            Child<QListWidget>(dialog, "ListBox").setCurrentRow(0);
            OnNextModal([&c](QDialog &editor) {
                Child<QLineEdit>(editor, "eServer").setText(QStringLiteral("smtp.example.org"));
                TypeInto(Child<QSpinBox>(editor, c.Spin), QLatin1String(c.Typed));
                QTest::keyClick(&Child<QSpinBox>(editor, c.Spin), Qt::Key_Return);
                // Rejecting after Return ends the editor's modal loop, whatever the refusal did.
                editor.reject();
            });
            Click(dialog, "EditButton");
        } else {
            TypeInto(Child<QSpinBox>(dialog, c.Spin), QLatin1String(c.Typed));
            QTest::keyClick(&Child<QSpinBox>(dialog, c.Spin), Qt::Key_Return);
        }
        // Exactly one box must appear, and its text is the range message for the typed number.
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, QStringLiteral("Value out of range: ") + QLatin1String(c.Shown));
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << "still open";
    }
    EXPECT_NE(Controller->Settings().Port, 7000);
}

TEST_F(SettingsFixture, LogFileNamesAreExpandedOrRefusedWithTheReason) {
    Start(); // the texts
    QTemporaryDir folder;
    struct Case {
        QString Entered, Path;
        const char *Refused; // the start of the refusal; null: accepted
    };
    const QString home = QDir::homePath();
    // "~" expands to the home folder, a bare name is trimmed and placed in the state folder, and
    // an empty name stays empty. Refusals are compared only by how they start.
    for (const Case &c : std::vector<Case>{
             {QStringLiteral("~/pw.log"), home + QStringLiteral("/pw.log"), nullptr},
             {QStringLiteral(" relay.log "), PWSettings::StateFolder() + QStringLiteral("/relay.log"), nullptr},
             {PWSettings::DefaultLogFileName(), PWSettings::DefaultLogFileName(), nullptr}, // folder made by the log
             {folder.path() + QStringLiteral("/x.log"), folder.path() + QStringLiteral("/x.log"), nullptr},
             {QString(), QString(), nullptr},
             {QStringLiteral("rel/x.log"), {}, "The log file name must be a bare file name or a full path"},
             {folder.path() + QStringLiteral("/missing/x.log"), {}, "The folder of the log file does not exist"},
             {folder.path(), {}, "The log file name names a folder"},
             {QStringLiteral("~"), {}, "The log file name names a folder"},
         }) {
        SCOPED_TRACE(c.Entered.toStdString());
        const PWLogFileName name = PWLogFileName::From(c.Entered);
        if (!c.Refused) {
            EXPECT_EQ(name.Path, c.Path);
            EXPECT_EQ(name.Refusal, QString());
        } else {
            EXPECT_TRUE(name.Refusal.startsWith(QLatin1String(c.Refused))) << name.Refusal.toStdString();
        }
    }
}

TEST_F(SettingsFixture, OkRefusesALogNameThatCannotBeWrittenWithTheReason) {
    StartAndRun();
    TPortwendSettings dialog(Controller.get());
    Child<QCheckBox>(dialog, "WriteLogFile").setChecked(true);
    // A relative path makes OK fail with the whole reason and leaves the dialog open. After a
    // valid name, OK stores it expanded.
    Child<QLineEdit>(dialog, "LogFileName").setText(QStringLiteral("rel/x.log"));
    Click(dialog, "OkButton");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("The log file name must be a bare file name or a full path (starting "
                                            "with / or ~/): rel/x.log"));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    Child<QLineEdit>(dialog, "LogFileName").setText(QStringLiteral("~/pw.log"));
    Click(dialog, "OkButton");
    EXPECT_EQ(Controller->Settings().LogFileName, QDir::homePath() + QStringLiteral("/pw.log"));
}

TEST_F(SettingsFixture, TheEditorAndMessageBoxesBlockOnlyTheDialog) {
    StartAndRun();
    // The live profile gives the list a row 1 that can be deleted.
    AddLiveProfile(QStringLiteral("Office"));
    // The empty answerer brings back the real QMessageBox, so its parent and modality can be seen.
    TBMessageBox::SetAnswerer({}); // the real box
    TPortwendSettings dialog(Controller.get());
    dialog.show();
    std::vector<std::pair<QString, Qt::WindowModality>> seen;
    // Records the class and modality of each modal window, checks that its parent is the settings
    // dialog, and rejects it, which also declines the delete.
    const auto note = [&seen, &dialog](QDialog &shown) {
        seen.emplace_back(QString::fromLatin1(shown.metaObject()->className()), shown.windowModality());
        EXPECT_EQ(shown.parentWidget(), &dialog);
        shown.reject();
    };
    OnNextModal(note);
    Click(dialog, "AddButton");
    Child<QListWidget>(dialog, "ListBox").setCurrentRow(1);
    OnNextModal(note);
    Click(dialog, "DeleteButton");
    // Both windows are window-modal, so they block the settings dialog but not the program's other
    // windows.
    EXPECT_EQ(seen, (std::vector<std::pair<QString, Qt::WindowModality>>{{"TPortwendAdd", Qt::WindowModal},
                                                                         {"QMessageBox", Qt::WindowModal}}));
}

TEST_F(SettingsFixture, TheAutostartEntryStartsThisProgramOnTheSettingsFileInUse) {
    StartAndRun();
    TPortwendSettings dialog(Controller.get());
    Child<QCheckBox>(dialog, "StartWithSession").setChecked(true);
    Click(dialog, "OkButton");
    // The autostart entry must end its arguments with a quoted --store followed by the quoted path
    // of the controller's current settings file.
    const QString entry = QString::fromUtf8(ReadAll(TBAutostart::DefaultEntryFile()));
    EXPECT_TRUE(entry.contains(QStringLiteral("\" \"--store\" \"") + Controller->StoreFile() + QStringLiteral("\"\n")))
        << entry.toStdString();
}
