/*
 * Drives TBTranslateApp, which loads a language file from its folders, and the TBFormTranslator
 * walk it uses. TranslateForm looks up each named component of a widget tree in the section named
 * after the form's object name. An entry "name" sets the component's caption and "name.Hint" its
 * hint, each through the property that fits the component's kind. TestForm holds one component of
 * each kind, and GermanForm mixes entries meant to land with entries meant to be ignored.
 * CollectTexts reads back the same name and text pairs from a live tree. Other tests cover calls
 * with no store or no form, the application title, and Qt's internal children.
 */
#include "TBFormTranslator.h"

#include "LanguageFileBuilder.h"
#include "QtApp.h"
#include "TBTranslateApp.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Fontconfig keeps its configuration cache for the life of the process and frees nothing at exit; Qt
// loads it as soon as a widget measures text. Read by LeakSanitizer in sanitizer builds.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

// Stands in for the program's button-edit: a line edit with a button whose caption and hint are properties.
class TestButtonEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString buttonCaption MEMBER ButtonCaption)
    Q_PROPERTY(QString buttonHint MEMBER ButtonHint)
public:
    using QLineEdit::QLineEdit;
    // Starts as "..." so that CollectTexts has a caption to report for eLogFile. The MEMBER
    // properties above let the translator reach both fields by property name.
    QString ButtonCaption = QStringLiteral("...");
    QString ButtonHint;
};

namespace {
using Builder = LanguageFileBuilder;

// The parent is cast with qobject_cast, so a parent that is not a widget would leave the new
// object without a parent. Every caller here passes a widget.
template <typename T> T *Make(QObject *parent, const char *name) {
    T *object = new T(qobject_cast<QWidget *>(parent));
    object->setObjectName(QLatin1String(name));
    return object;
}

// A small settings window with one component of every kind.
struct TestForm {
    QDialog Form;
    QLabel *Label, *Nested, *Unnamed;
    QPushButton *Ok, *Cancel;
    QCheckBox *Check;
    QRadioButton *Radio;
    QGroupBox *Group;
    QTabWidget *Tabs;
    QWidget *Page;
    QLineEdit *Edit;
    TestButtonEdit *ButtonEdit;
    QMenu *Menu;
    QAction *Action;
    QFileDialog *Dialog;
    QSystemTrayIcon *Tray;

    TestForm() {
        Form.setObjectName("PortwendSettings");
        Form.setWindowTitle("Settings");
        Label = Make<QLabel>(&Form, "lPort");
        Label->setText("Port:");
        // This label has no object name, so no entry can reach it.
        Unnamed = new QLabel("Unnamed", &Form);
        Ok = Make<QPushButton>(&Form, "bOK");
        Ok->setText("OK");
        Cancel = Make<QPushButton>(&Form, "bCancel");
        Cancel->setText("Cancel");
        Check = Make<QCheckBox>(&Form, "WriteLogFile");
        Radio = Make<QRadioButton>(&Form, "rbAuto");
        Group = Make<QGroupBox>(&Form, "gbProxy");
        Nested = Make<QLabel>(Group, "lUser");
        Tabs = Make<QTabWidget>(&Form, "pcPages");
        // Created without a parent; addTab then reparents it into the tab widget, and the tab text
        // is set separately from its window title.
        Page = new QWidget;
        Page->setObjectName("tsGeneral");
        Tabs->addTab(Page, "General");
        Edit = Make<QLineEdit>(&Form, "eServer");
        ButtonEdit = Make<TestButtonEdit>(&Form, "eLogFile");
        Menu = Make<QMenu>(&Form, "pmSelect");
        // A QAction takes a plain QObject parent, so it is built directly rather than through
        // Make.
        Action = new QAction("Settings...", &Form);
        Action->setObjectName("pmSettings");
        Dialog = Make<QFileDialog>(&Form, "odLogFile");
        Tray = new QSystemTrayIcon(&Form);
        Tray->setObjectName("CoolTrayIcon");
    }
};

class TBFormTranslatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        ASSERT_TRUE(Folder.isValid());
    }
    // The file name does not contain the language name, so LoadLanguage("German") must find the
    // file by the name written inside it.
    void Install(const Builder &file) {
        ASSERT_TRUE(file.WriteTo(Folder.filePath("de.portwendlanguage")));
        ASSERT_TRUE(Catalogue.LoadLanguage("German", false));
    }
    QTemporaryDir Folder;
    // Declared after Folder so that the folder exists before the catalogue is given its path.
    TBTranslateApp Catalogue{{Folder.path()}};
};

// Entries for components without a caption or hint (the edit, the form's and the dialog's hints,
// the tray caption) must be ignored. "LPORT" differs from "lPort" only in case. An empty "bCancel"
// must keep the caption. The PortwendAbout section shows that another form's "lUser" does not leak
// into this form.
Builder GermanForm() {
    return Builder::Language("German")
        .Key("Application")
        .Str("Title", "Portwend - SMTP in jedem Netzwerk")
        .Key("PortwendSettings")
        .Str("PortwendSettings", "Einstellungen")
        .Str("PortwendSettings.Hint", "forms take no hint")
        .Str("LPORT", "Anschluss:")
        .Str("lPort.Hint", "Der Port, auf dem Portwend lauscht")
        .Str("bOK", "Übernehmen")
        .Str("bCancel", "")
        .Str("WriteLogFile", "Logdatei schreiben")
        .Str("WriteLogFile.Hint", "Jede Zeile auch in die Datei")
        .Str("rbAuto", "Automatisch")
        .Str("gbProxy", "Proxy")
        .Str("gbProxy.Hint", "Proxyeinstellungen")
        .Str("lUser", "Benutzer:")
        .Str("tsGeneral", "Allgemein")
        .Str("tsGeneral.Hint", "Allgemeine Einstellungen")
        .Str("eServer", "no caption for an edit")
        .Str("eServer.Hint", "no hint for an edit")
        .Str("eLogFile", "Wählen")
        .Str("eLogFile.Hint", "Logdatei wählen")
        .Str("pmSelect", "Auswahl")
        .Str("pmSettings", "Einstellungen...")
        .Str("pmSettings.Hint", "Öffnet die Einstellungen")
        .Str("odLogFile", "Logdatei")
        .Str("odLogFile.Hint", "dialogs take no hint")
        .Str("CoolTrayIcon", "no caption for the tray icon")
        .Str("CoolTrayIcon.Hint", "Portwend: Status")
        .Key("PortwendAbout")
        .Str("lUser", "another form's text");
}

// Each row pairs the property a component kind exposes with the text it should hold after one
// translation pass.
TEST_F(TBFormTranslatorTest, EveryComponentKindTakesItsTextsThroughItsProperty) {
    Install(GermanForm());
    TestForm form;
    ASSERT_TRUE(Catalogue.TranslateForm(&form.Form));
    struct Row {
        const char *Name;
        QString Actual;
        QString Expected;
    };
    const std::vector<Row> rows = {
        {"form title", form.Form.windowTitle(), "Einstellungen"},
        {"form has no hint", form.Form.toolTip(), ""},
        {"label, name in other case", form.Label->text(), "Anschluss:"},
        {"label hint", form.Label->toolTip(), "Der Port, auf dem Portwend lauscht"},
        {"unnamed label", form.Unnamed->text(), "Unnamed"},
        {"button", form.Ok->text(), QString::fromUtf8("Übernehmen")},
        {"empty text keeps the caption", form.Cancel->text(), "Cancel"},
        {"check box", form.Check->text(), "Logdatei schreiben"},
        {"check box hint", form.Check->toolTip(), "Jede Zeile auch in die Datei"},
        {"radio button", form.Radio->text(), "Automatisch"},
        {"group box", form.Group->title(), "Proxy"},
        {"group box hint", form.Group->toolTip(), "Proxyeinstellungen"},
        {"label inside a group box", form.Nested->text(), "Benutzer:"},
        {"tab page", form.Page->windowTitle(), "Allgemein"},
        {"tab page hint", form.Page->toolTip(), "Allgemeine Einstellungen"},
        {"edit has no caption", form.Edit->text(), ""},
        {"edit has no hint", form.Edit->toolTip(), ""},
        {"button-edit caption", form.ButtonEdit->ButtonCaption, QString::fromUtf8("Wählen")},
        {"button-edit hint", form.ButtonEdit->ButtonHint, QString::fromUtf8("Logdatei wählen")},
        {"button-edit text untouched", form.ButtonEdit->text(), ""},
        {"menu", form.Menu->title(), "Auswahl"},
        {"menu item", form.Action->text(), "Einstellungen..."},
        {"menu item hint", form.Action->toolTip(), QString::fromUtf8("Öffnet die Einstellungen")},
        {"file dialog", form.Dialog->windowTitle(), "Logdatei"},
        {"file dialog has no hint", form.Dialog->toolTip(), ""},
        {"tray icon hint", form.Tray->toolTip(), "Portwend: Status"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Actual, row.Expected);
    }
}

// The Swedish file has only bOK, so translating again changes that button and leaves the German
// label text in place.
TEST_F(TBFormTranslatorTest, AComponentWithoutAnEntryKeepsWhatAnEarlierLanguageSet) {
    Install(GermanForm());
    TestForm form;
    ASSERT_TRUE(Catalogue.TranslateForm(&form.Form));
    ASSERT_TRUE(Builder::Language("Swedish")
                    .Key("PortwendSettings")
                    .Str("bOK", "Verkställ")
                    .WriteTo(Folder.filePath("sv.portwendlanguage")));
    ASSERT_TRUE(Catalogue.LoadLanguage("Swedish", false));
    ASSERT_TRUE(Catalogue.TranslateForm(&form.Form));
    EXPECT_EQ(form.Ok->text(), QString::fromUtf8("Verkställ"));
    EXPECT_EQ(form.Label->text(), QStringLiteral("Anschluss:"));
}

// Before Install the catalogue has no store, so both calls return false and the captions stay as
// built. After Install, null targets still return false.
TEST_F(TBFormTranslatorTest, NothingIsTranslatedWithoutAFormOrAStore) {
    TestForm form;
    EXPECT_FALSE(Catalogue.TranslateForm(&form.Form));
    EXPECT_FALSE(Catalogue.TranslateApplication(&EnsureQtApp()));
    EXPECT_EQ(form.Ok->text(), QStringLiteral("OK"));
    Install(GermanForm());
    EXPECT_FALSE(Catalogue.TranslateForm(nullptr));
    EXPECT_FALSE(Catalogue.TranslateApplication(nullptr));
}

// The title goes into the "ApplicationTitle" property and not into the display name, which Qt
// appends to every window title.
TEST_F(TBFormTranslatorTest, TheApplicationTitleIsKeptWithoutSuffixingEveryWindowTitle) {
    Install(GermanForm());
    const QString before = QGuiApplication::applicationDisplayName();
    EXPECT_TRUE(Catalogue.TranslateApplication(&EnsureQtApp()));
    EXPECT_EQ(EnsureQtApp().property("ApplicationTitle").toString(),
              QStringLiteral("Portwend - SMTP in jedem Netzwerk"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), before) << "Qt would append it to every window title";
}

TEST_F(TBFormTranslatorTest, CollectTextsReadsWhatTranslateWouldWrite) {
    TestForm form;
    form.Label->setToolTip("Port hint");
    form.Page->setWindowTitle("General");
    std::vector<std::pair<QByteArray, QString>> texts;
    TBFormTranslator::CollectTexts(
        &form.Form, [&](const QByteArray &name, const QString &text) { texts.emplace_back(name, text); });
    // Every named component with a text, in tree order; not the file dialog's own widgets, and not the
    // tool tip an action derives from its text.
    const std::vector<std::pair<QByteArray, QString>> expected = {
        {"PortwendSettings", "Settings"},
        {"lPort", "Port:"},
        {"lPort.Hint", "Port hint"},
        {"bOK", "OK"},
        {"bCancel", "Cancel"},
        {"tsGeneral", "General"},
        {"eLogFile", "..."},
        {"pmSettings", "Settings..."},
        {"odLogFile", form.Dialog->windowTitle()},
    };
    EXPECT_EQ(texts, expected);
    // Once the action has a hint of its own, collecting from the action alone reports it last as
    // "pmSettings.Hint".
    form.Action->setToolTip("Opens the settings");
    texts.clear();
    TBFormTranslator::CollectTexts(
        form.Action, [&](const QByteArray &name, const QString &text) { texts.emplace_back(name, text); });
    EXPECT_EQ(texts.back(), std::make_pair(QByteArray("pmSettings.Hint"), QStringLiteral("Opens the settings")));
}

// backButton is a child Qt creates inside the file dialog, and qt_tabwidget_tabbar one it creates
// inside the tab widget. Entries under those names must leave both untouched, so backButton keeps
// its tool tip and gains no text.
TEST_F(TBFormTranslatorTest, QtsOwnPartsAndFileDialogWidgetsTakeNoText) {
    Install(Builder::Language("German")
                .Key("PortwendSettings")
                .Str("backButton", "not a component of ours")
                .Str("qt_tabwidget_tabbar", "internal"));
    TestForm form;
    QObject *back = form.Dialog->findChild<QObject *>("backButton");
    ASSERT_NE(back, nullptr);
    const QString before = back->property("toolTip").toString();
    ASSERT_TRUE(Catalogue.TranslateForm(&form.Form));
    EXPECT_EQ(back->property("toolTip").toString(), before);
    EXPECT_EQ(back->property("text").toString(), QString());
}

} // namespace

#include "TBFormTranslatorTest.moc"
