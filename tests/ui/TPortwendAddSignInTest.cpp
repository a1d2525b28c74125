// The profile editor's Sign-in page: OAuth fields through the dialog, the keyring's answers arriving
// later, and one real sign-in against the test authorization server with the test as the browser.
#include "TPortwendAdd.h"

#include "../oauth/TestAuthorizationServer.h"
#include "EnglishTextsAndLog.h"
#include "FakeKeyring.h"
#include "PWOAuthTokenStore.h"
#include "QtWidgetsApp.h"
#include "SettingsFixture.h"
#include "TBMessageBox.h"
#include "TBRegistry.h"
#include "TBRegistryFileStore.h"
#include "TBTranslateApp.h"
#include "TestSessionBus.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// A complete OAuth profile over STARTTLS that passes PWOAuthFields' checks. The tests below change
// one field of it at a time.
PWPortForwardItem OAuthOffice() {
    PWPortForwardItem profile;
    profile.Name = QStringLiteral("Office");
    profile.Server = QStringLiteral("smtp.office.example");
    profile.Port = 587;
    profile.Security = qint32(PWUpstreamSecurity::StartTls);
    profile.IP = QStringLiteral("10.0.0.0");
    profile.Mask = QStringLiteral("255.0.0.0");
    profile.Auth = qint32(PWUpstreamAuth::OAuth);
    profile.OAuthIssuer = QStringLiteral("https://login.office.example");
    profile.OAuthClientId = QStringLiteral("portwend-office");
    profile.OAuthScope = QStringLiteral("mail offline_access");
    profile.OAuthUser = QStringLiteral("user@office.example");
    return profile;
}

// The FakeKeyring answers only when the test calls AnswerNext, so the editor's asynchronous
// keyring requests finish at points the test chooses.
class EditorSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every box is answered Ok, and its text is recorded so tests can compare it with
        // EnglishText.
        TBMessageBox::SetAnswerer([this](const TBMessageRequest &request) {
            Boxes << request.Text;
            return TBMessageButton::Ok;
        });
        // The editor gets the same keyring and store file as Tokens, so Tokens computes the keys
        // the editor writes under. The browser opener only records the address.
        Editor.SetSignIn({Keyring, StoreFile, QNetworkProxy(QNetworkProxy::NoProxy),
                          [this](const QUrl &address) { Opened << address; }});
    }
    void TearDown() override { TBMessageBox::SetAnswerer({}); }

    template <class T> T &Field(const char *name) { return *Editor.findChild<T *>(QLatin1String(name)); }
    QString State() { return Field<QLabel>("SignInState").text(); }
    // Loops until nothing waits, which also covers requests that an answer causes to be queued.
    void AnswerAll() {
        while (Keyring->Waiting())
            Keyring->AnswerNext();
    }
    void Save() {
        // Resetting the result first means an Accepted afterwards comes from this Save and not
        // from an earlier one.
        Editor.setResult(QDialog::Rejected);
        Field<QPushButton>("Save").click();
    }

    QApplication &App = EnsureQtWidgetsApp();
    EnglishTextsAndLog Texts;
    const QString StoreFile = QStringLiteral("/home/u/.config/portwend/portwend.reg");
    std::shared_ptr<FakeKeyring> Keyring = std::make_shared<FakeKeyring>();
    // Tokens is declared after Keyring and StoreFile, so both are already built when it is
    // initialised.
    PWOAuthTokenStore Tokens{Keyring, StoreFile};
    TPortwendAdd Editor;
    QStringList Boxes;
    QList<QUrl> Opened;
};
} // namespace

TEST_F(EditorSignInTest, FieldsGoThroughTheDialogAndTheSecretOnlyToTheKeyring) {
    // Opening an OAuth profile makes the editor ask the keyring for its sign-in state and for the
    // secret.
    Editor.EditProfile(OAuthOffice(), false);
    AnswerAll(); // not signed in, no secret yet
    EXPECT_TRUE(Field<QRadioButton>("rbAuthOAuth").isChecked());
    EXPECT_EQ(Field<QLineEdit>("eOAuthIssuer").text(), OAuthOffice().OAuthIssuer);
    EXPECT_EQ(Field<QLineEdit>("eOAuthClientSecret").echoMode(), QLineEdit::Password);
    // The blanks typed around the account are trimmed on Save, as the expected profile below
    // shows.
    Field<QLineEdit>("eOAuthUser").setText(QStringLiteral(" other@office.example "));
    QTest::keyClicks(&Field<QLineEdit>("eOAuthClientSecret"), QStringLiteral("s3cret-value"));

    Save();
    // Save does not close the editor while the keyring has yet to store the secret, and Cancel is
    // disabled in the meantime.
    EXPECT_EQ(Editor.result(), QDialog::Rejected) << "the editor waits for the keyring to keep the secret";
    EXPECT_FALSE(Field<QPushButton>("CancelButton").isEnabled());
    AnswerAll();
    ASSERT_EQ(Editor.result(), QDialog::Accepted) << Boxes.join(QLatin1Char('\n')).toStdString();
    PWPortForwardItem expected = OAuthOffice();
    expected.OAuthUser = QStringLiteral("other@office.example");
    EXPECT_EQ(Editor.Profile(), expected);
    // The secret sits under SecretKeyOf of the profile name.
    EXPECT_EQ(Keyring->Entries[Tokens.SecretKeyOf(QStringLiteral("Office"))], QStringLiteral("s3cret-value"));

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("portwend.reg"));
    {
        TBRegistryFileStore store(file);
        TBRegistry registry(KEY_ALL_ACCESS, store);
        ASSERT_TRUE(Editor.Profile().SaveNumbered(registry, 0));
    }
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("portwend-office")) << text.toStdString();
    EXPECT_FALSE(text.contains("s3cret")) << "the client secret never goes into the store";

    // Opened again: the secret comes back from the keyring into its (hidden) field; emptied, it goes.
    Editor.EditProfile(Editor.Profile(), false);
    AnswerAll();
    // On reopening, the secret is loaded from the keyring into the hidden field once the keyring
    // answers.
    EXPECT_EQ(Field<QLineEdit>("eOAuthClientSecret").text(), QStringLiteral("s3cret-value"));
    Field<QLineEdit>("eOAuthClientSecret").selectAll();
    QTest::keyClick(&Field<QLineEdit>("eOAuthClientSecret"), Qt::Key_Delete);
    Save();
    AnswerAll();
    EXPECT_EQ(Editor.result(), QDialog::Accepted);
    // Saving with the secret field emptied removes its keyring entry.
    EXPECT_FALSE(Keyring->Entries.contains(Tokens.SecretKeyOf(QStringLiteral("Office"))));
}

TEST_F(EditorSignInTest, SaveRefusesOAuthThatCannotWorkAndShowsWhereToMendIt) {
    struct Case {
        const char *What;
        std::function<void(PWPortForwardItem &)> Change;
        const char *Refusal;
        const char *Page;
    };
    const std::vector<Case> cases{
        {"plain SMTP", [](PWPortForwardItem &p) { p.Security = qint32(PWUpstreamSecurity::Relay); },
         "OAuthNeedsEncryption", "NetworkTabSheet"},
        {"http issuer elsewhere",
         [](PWPortForwardItem &p) { p.OAuthIssuer = QStringLiteral("http://login.office.example"); }, "OAuthBadIssuer",
         "SignInTabSheet"},
        {"no client ID", [](PWPortForwardItem &p) { p.OAuthClientId.clear(); }, "OAuthNoClientId", "SignInTabSheet"},
    };
    // Boxes is cleared each round, so every case must produce exactly its own single refusal.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        Boxes.clear();
        PWPortForwardItem profile = OAuthOffice();
        c.Change(profile);
        Editor.EditProfile(profile, false);
        AnswerAll();
        // Sign-in only needs the sign-in fields, so the button stays enabled in the plain SMTP
        // case, whose fault lies on the network page.
        EXPECT_EQ(Field<QPushButton>("SignIn").isEnabled(), QLatin1String(c.Page) == QLatin1String("NetworkTabSheet"))
            << "a sign-in needs only the sign-in fields";
        Save();
        EXPECT_EQ(Boxes, QStringList{EnglishText(c.Refusal)});
        EXPECT_EQ(Editor.result(), QDialog::Rejected);
        // After a refusal, the tab of the field to mend is brought to the front.
        EXPECT_EQ(Field<QTabWidget>("PageControl").currentWidget()->objectName(), QLatin1String(c.Page));
    }
}

TEST_F(EditorSignInTest, AProviderFillsIssuerAndScopeAndEditingThemMakesItCustom) {
    PWPortForwardItem profile = OAuthOffice();
    profile.OAuthIssuer = QStringLiteral("https://login.microsoftonline.com/common/v2.0");
    profile.OAuthScope = QStringLiteral("https://outlook.office.com/SMTP.Send offline_access");
    // This issuer and scope match the first preset, which the combo shows on opening.
    Editor.EditProfile(profile, false);
    auto &preset = Field<QComboBox>("OAuthPreset");
    EXPECT_EQ(preset.currentText(), QStringLiteral("Microsoft"));
    preset.setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which fires only on a user's choice, so the test
    // emits it to act as the user.
    emit preset.activated(1);
    EXPECT_EQ(Field<QLineEdit>("eOAuthIssuer").text(), QStringLiteral("https://accounts.google.com"));
    EXPECT_EQ(Field<QLineEdit>("eOAuthScope").text(), QStringLiteral("https://mail.google.com/"));
    EXPECT_EQ(Field<QLineEdit>("eOAuthClientId").text(), profile.OAuthClientId) << "the client ID stays the user's";
    // Any edit of the scope that no longer matches a preset switches the combo to Custom.
    QTest::keyClicks(&Field<QLineEdit>("eOAuthScope"), QStringLiteral(" openid"));
    EXPECT_EQ(preset.currentText(), QStringLiteral("Custom"));
}

TEST_F(EditorSignInTest, ShowsWhoIsSignedInOnceTheKeyringAnswersAndSignsOut) {
    PWPortForwardItem mailClient = OAuthOffice();
    mailClient.Auth = qint32(PWUpstreamAuth::MailClient);
    Editor.EditProfile(mailClient, false);
    // A profile that does not use OAuth makes no keyring request, and its OAuth fields are
    // disabled.
    EXPECT_EQ(Keyring->Waiting(), 0u) << "a profile without OAuth leaves the keyring alone";
    EXPECT_FALSE(Field<QLineEdit>("eOAuthIssuer").isEnabled());

    OAuthTokens tokens;
    tokens.RefreshToken = QStringLiteral("refresh-1");
    Keyring->Entries[Tokens.KeyOf(QStringLiteral("Office"))] = PWOAuthTokenStore::Encode(tokens);
    // Switching to OAuth starts the keyring lookup. Until it answers, the state reads "checking"
    // and Sign in is disabled.
    Field<QRadioButton>("rbAuthOAuth").setChecked(true);
    EXPECT_EQ(State(), EnglishText("OAuthCheckingKeyring"));
    EXPECT_FALSE(Field<QPushButton>("SignIn").isEnabled());
    AnswerAll();
    EXPECT_EQ(State(), EnglishText("OAuthSignedInAs").arg(QStringLiteral("user@office.example")));
    EXPECT_TRUE(Field<QPushButton>("SignIn").isEnabled());
    ASSERT_TRUE(Field<QPushButton>("SignOut").isEnabled());

    // Signing out removes the stored tokens and disables Sign out again.
    Field<QPushButton>("SignOut").click();
    AnswerAll();
    EXPECT_EQ(State(), EnglishText("OAuthNotSignedIn"));
    EXPECT_FALSE(Keyring->Entries.contains(Tokens.KeyOf(QStringLiteral("Office"))));
    EXPECT_FALSE(Field<QPushButton>("SignOut").isEnabled());
}

TEST_F(EditorSignInTest, ARenameTakesTheSignInAlong) {
    OAuthTokens tokens;
    tokens.RefreshToken = QStringLiteral("refresh-1");
    Keyring->Entries[Tokens.KeyOf(QStringLiteral("Office"))] = PWOAuthTokenStore::Encode(tokens);
    Keyring->Entries[Tokens.SecretKeyOf(QStringLiteral("Office"))] = QStringLiteral("s3cret");
    Editor.EditProfile(OAuthOffice(), false);
    AnswerAll();
    Field<QLineEdit>("eName").setText(QStringLiteral("Head office"));
    // On Save, the editor moves both the tokens and the client secret to keys of the new name,
    // without any box.
    Save();
    AnswerAll();
    ASSERT_EQ(Editor.result(), QDialog::Accepted) << Boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Boxes.isEmpty());
    EXPECT_EQ(Keyring->Entries[Tokens.SecretKeyOf(QStringLiteral("Head office"))], QStringLiteral("s3cret"));
    EXPECT_TRUE(Keyring->Entries.contains(Tokens.KeyOf(QStringLiteral("Head office"))));
    EXPECT_FALSE(Keyring->Entries.contains(Tokens.KeyOf(QStringLiteral("Office"))));
    EXPECT_FALSE(Keyring->Entries.contains(Tokens.SecretKeyOf(QStringLiteral("Office"))));

    // A profile that never used OAuth is renamed without a word to the keyring.
    PWPortForwardItem mailClient = OAuthOffice();
    mailClient.Auth = qint32(PWUpstreamAuth::MailClient);
    // No keyring request is made for a profile that does not use OAuth, even when it is renamed.
    Editor.EditProfile(mailClient, false);
    Field<QLineEdit>("eName").setText(QStringLiteral("Home"));
    Save();
    EXPECT_EQ(Keyring->Waiting(), 0u);
    EXPECT_EQ(Editor.result(), QDialog::Accepted);
}

TEST(EditorWithoutKeyring, SaysNobodySignsInHereAndKeepsATypedSecretFromBeingLost) {
    QApplication &app = EnsureQtWidgetsApp();
    (void)app;
    EnglishTextsAndLog texts;
    QStringList boxes;
    TBMessageBox::SetAnswerer([&boxes](const TBMessageRequest &request) {
        boxes << request.Text;
        return TBMessageButton::Ok;
    });
    // SetSignIn is never called, so the editor has no keyring.
    TPortwendAdd editor;
    editor.EditProfile(OAuthOffice(), false);
    EXPECT_EQ(editor.findChild<QLabel *>(QStringLiteral("SignInState"))->text(), EnglishText("OAuthNoKeyring"));
    EXPECT_FALSE(editor.findChild<QPushButton *>(QStringLiteral("SignIn"))->isEnabled());
    QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("eOAuthClientSecret")), QStringLiteral("s3cret"));
    editor.findChild<QPushButton *>(QStringLiteral("Save"))->click();
    EXPECT_EQ(boxes, QStringList{EnglishText("OAuthSecretNotKept")});
    // A secret typed with nowhere to keep it brings a box and keeps the editor open instead of
    // dropping the secret.
    EXPECT_EQ(editor.result(), QDialog::Rejected);
    // The answerer is cleared because the lambda refers to boxes, a local of this test.
    TBMessageBox::SetAnswerer({});
}

namespace {
// The keyring library reads the bus address and home from the environment at its first use.
void UseBus(const TestSessionBus &bus) {
    // Copies every variable of the test bus's environment into this process, so the keyring
    // library finds the test bus and its home.
    const QProcessEnvironment environment = bus.Environment();
    for (const QString &name : environment.keys())
        qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
    qunsetenv("XDG_CURRENT_DESKTOP");
}
} // namespace

// The whole way a user goes: the client secret typed, Sign in… opens the browser (here the test), the
// provider's pages are followed to the loopback redirect, and the editor says who is signed in; the
// secret reached the provider through a real Secret Service, where the tokens are too, and nowhere
// in the window.
TEST(EditorSignIn, SignsInThroughTheBrowserAgainstARealProvider) {
    EnsureQtWidgetsApp();
    TestSessionBus bus;
    // Each missing piece (dbus-daemon, a Secret Service, the test authorization server) skips the
    // test rather than failing it.
    if (bus.Address.isEmpty())
        GTEST_SKIP() << "dbus-daemon (package dbus) is missing or did not start";
    if (const QString reason = bus.StartSecretService(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    TestAuthorizationServer server;
    if (server.Issuer.isEmpty())
        GTEST_SKIP() << server.SkipReason.toStdString();
    // This has to come after the skips and before PWKeyring::Desktop is first used below.
    UseBus(bus);
    EnglishTextsAndLog texts;

    const QString storeFile = bus.Home.filePath(QStringLiteral("portwend.reg"));
    const std::shared_ptr<PWKeyring> keyring = PWKeyring::Desktop();
    QList<QUrl> opened;
    TPortwendAdd editor;
    editor.SetSignIn({keyring, storeFile, QNetworkProxy(QNetworkProxy::NoProxy),
                      [&opened](const QUrl &address) { opened << address; }});
    PWPortForwardItem profile = OAuthOffice();
    profile.OAuthIssuer = server.Issuer.toString();
    // The test server's confidential client needs its secret, typed below, to complete the
    // sign-in.
    profile.OAuthClientId = TestConfidentialClientId;
    profile.OAuthScope = QStringLiteral("openid offline_access");
    profile.OAuthUser = TestAccount;
    editor.EditProfile(profile, false);
    auto *signIn = editor.findChild<QPushButton *>(QStringLiteral("SignIn"));
    auto *state = editor.findChild<QLabel *>(QStringLiteral("SignInState"));
    // Sign in is enabled only once the real keyring has answered the editor's lookup.
    ASSERT_TRUE(ProcessUntil([&] { return signIn->isEnabled(); })) << state->text().toStdString();
    EXPECT_EQ(state->text(), EnglishText("OAuthNotSignedIn"));
    QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("eOAuthClientSecret")), TestClientSecret);

    signIn->click();
    EXPECT_EQ(state->text(), EnglishText("OAuthWaitingForBrowser"));
    // The editor hands the provider's address to the opener, which is recorded in opened in place
    // of a real browser.
    ASSERT_TRUE(ProcessUntil([&] { return !opened.isEmpty(); })) << state->text().toStdString();
    EXPECT_TRUE(editor.findChild<QPushButton *>(QStringLiteral("SignInCancel"))->isEnabled());
    // During a sign-in, Cancel for the sign-in is enabled and Save is disabled.
    EXPECT_FALSE(editor.findChild<QPushButton *>(QStringLiteral("Save"))->isEnabled());
    TestBrowser browser;
    // TestBrowser follows the provider's pages up to the loopback redirect, which finishes the
    // sign-in.
    browser.Open(opened.first());
    const QString signedIn = EnglishText("OAuthSignedInAs").arg(TestAccount);
    ASSERT_TRUE(ProcessUntil([&] { return state->text() == signedIn; })) << state->text().toStdString();
    EXPECT_TRUE(editor.findChild<QPushButton *>(QStringLiteral("SignOut"))->isEnabled());
    EXPECT_TRUE(editor.findChild<QPushButton *>(QStringLiteral("Save"))->isEnabled());

    std::optional<PWKeyring::Answer> answer;
    OAuthTokens kept;
    // A separate store over the same keyring and file reads the tokens back, showing they reached
    // the Secret Service. The answer comes asynchronously, hence the ProcessUntil.
    PWOAuthTokenStore(keyring, storeFile).Take(profile.Name, nullptr, [&](PWKeyring::Answer a, const OAuthTokens &t) {
        answer = a;
        kept = t;
    });
    ASSERT_TRUE(ProcessUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, PWKeyring::Answer::Done);
    EXPECT_FALSE(kept.RefreshToken.isEmpty());
    // Neither token may appear in any label of the editor.
    for (const QLabel *label : editor.findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(kept.RefreshToken) || label->text().contains(kept.AccessToken));
}

// Alt+letter reaches every field and button of the editor in every shipped language: each page's
// controls, the tabs and the buttons below share no letter.
TEST(EditorAccessKeys, EveryControlHasOneOfItsOwnInEveryLanguage) {
    EnsureQtWidgetsApp();
    EnglishTextsAndLog texts;
    for (const char *name : {"English", "German", "Swedish"}) {
        SCOPED_TRACE(name);
        TBTranslateApp language({QStringLiteral(PORTWEND_BINARY_DIR "/Translations")});
        // GTEST_SKIP inside the loop ends the whole test, not just this language.
        if (!language.LoadLanguage(QLatin1String(name), false))
            GTEST_SKIP() << "the language files are not built (target translations)";
        RegisterDefaultTexts(language);
        // language is local to this round, so TranslateApp is pointed back to texts.Catalogue at
        // the end of each round, before the language object is destroyed.
        TranslateApp = &language;
        TPortwendAdd editor;
        language.TranslateForm(&editor);
        editor.EditProfile(OAuthOffice(), false);
        editor.show();
        auto *tabs = editor.findChild<QTabWidget *>(QStringLiteral("PageControl"));
        // Save, Cancel and the tab titles can be reached from every page, so each page's keys must
        // also differ from theirs.
        QStringList outer{editor.findChild<QPushButton *>(QStringLiteral("Save"))->text(),
                          editor.findChild<QPushButton *>(QStringLiteral("CancelButton"))->text()};
        for (int i = 0; i < tabs->count(); ++i)
            outer << tabs->tabText(i);
        for (int i = 0; i < tabs->count(); ++i) {
            QStringList marked = outer;
            for (QWidget *control : tabs->widget(i)->findChildren<QWidget *>()) {
                // isVisibleTo is relative to the page, so controls hidden by the profile's
                // settings are left out even on a page that is not the current one.
                if (!control->isVisibleTo(tabs->widget(i)))
                    continue;
                // A label counts only if it has a buddy, because only then does its key move focus
                // to a control. Checkable group boxes count too.
                if (auto *label = qobject_cast<QLabel *>(control); label && label->buddy())
                    marked << label->text();
                else if (auto *button = qobject_cast<QAbstractButton *>(control))
                    marked << button->text();
                else if (auto *group = qobject_cast<QGroupBox *>(control); group && group->isCheckable())
                    marked << group->title();
            }
            QSet<QChar> keys;
            for (const QString &text : marked) {
                // The key is the character after the first '&'; for example, "&Save" gives 's'. It
                // is compared in lower case, because Alt+letter ignores case.
                const qsizetype at = text.indexOf(QLatin1Char('&'));
                EXPECT_TRUE(at >= 0 && at + 1 < text.size()) << "no access key: " << text.toStdString();
                if (at < 0 || at + 1 >= text.size())
                    continue;
                EXPECT_FALSE(keys.contains(text[at + 1].toLower())) << "taken twice: " << text.toStdString();
                keys.insert(text[at + 1].toLower());
            }
        }
        editor.hide();
        TranslateApp = &texts.Catalogue;
    }
}

namespace {
class SettingsSignInTest : public SettingsFixture {};
} // namespace

// The editor moves a renamed profile's sign-in at its Save; Cancel in the settings dialog keeps the old
// name, so the sign-in goes back to it.
TEST_F(SettingsSignInTest, CancelAfterARenameLeavesTheSignInWithTheOldName) {
    // The profile list is expected to hold a profile named Office, signed in under the key of that
    // name.
    StartAndRun();
    Controller->PortForward()->Add(std::make_unique<PWPortForwardItem>(OAuthOffice()));
    auto keyring = std::make_shared<FakeKeyring>();
    const PWOAuthTokenStore tokens(keyring, Controller->StoreFile());
    OAuthTokens signedIn;
    signedIn.RefreshToken = QStringLiteral("refresh-1");
    keyring->Entries[tokens.KeyOf(QStringLiteral("Office"))] = PWOAuthTokenStore::Encode(signedIn);
    const auto answerAll = [&keyring] {
        while (keyring->Waiting())
            keyring->AnswerNext();
    };
    TPortwendSettings dialog(Controller.get());
    dialog.SetKeyring(keyring);
    dialog.show();
    Child<QListWidget>(dialog, "ListBox").setCurrentRow(1);
    // Registered before the click on EditButton, because that click returns only after the editor
    // has closed.
    OnNextModal([&](QDialog &editor) {
        // Lets the editor's keyring lookups finish before the rename, and lets the Save's moves
        // finish before its result is checked.
        answerAll();
        Child<QLineEdit>(editor, "eName").setText(QStringLiteral("Head office"));
        Click(editor, "Save");
        answerAll();
        EXPECT_EQ(editor.result(), QDialog::Accepted);
    });
    Click(dialog, "EditButton");
    // By the time the editor has closed, its Save has already moved the sign-in to the new name.
    ASSERT_TRUE(keyring->Entries.contains(tokens.KeyOf(QStringLiteral("Head office"))));
    // Rejecting the settings dialog moves the sign-in back and leaves the live profile with its
    // old name.
    dialog.reject();
    answerAll();
    EXPECT_TRUE(keyring->Entries.contains(tokens.KeyOf(QStringLiteral("Office"))));
    EXPECT_FALSE(keyring->Entries.contains(tokens.KeyOf(QStringLiteral("Head office"))));
    EXPECT_EQ(Controller->PortForward()->Item(0)->Name, QStringLiteral("Office"));
}

// A profile deleted with OK takes its sign-in and client secret out of the keyring; the others keep theirs.
TEST_F(SettingsSignInTest, ADeletedProfileLeavesNoSignInBehind) {
    StartAndRun();
    Controller->PortForward()->Add(std::make_unique<PWPortForwardItem>(OAuthOffice()));
    PWPortForwardItem home = OAuthOffice();
    home.Name = QStringLiteral("Home");
    Controller->PortForward()->Add(std::make_unique<PWPortForwardItem>(home));
    auto keyring = std::make_shared<FakeKeyring>();
    const PWOAuthTokenStore tokens(keyring, Controller->StoreFile());
    OAuthTokens signedIn;
    signedIn.RefreshToken = QStringLiteral("refresh-1");
    for (const QString &name : {QStringLiteral("Office"), QStringLiteral("Home")}) {
        keyring->Entries[tokens.KeyOf(name)] = PWOAuthTokenStore::Encode(signedIn);
        keyring->Entries[tokens.SecretKeyOf(name)] = QStringLiteral("secret");
    }
    TPortwendSettings dialog(Controller.get());
    dialog.SetKeyring(keyring);
    dialog.show();
    Child<QListWidget>(dialog, "ListBox").setCurrentRow(1);
    // The fixture's default answer, Yes, confirms the delete.
    Click(dialog, "DeleteButton"); // the box is answered Yes
    Click(dialog, "OkButton");
    // The keyring entries are removed only after OK, through requests answered here.
    while (keyring->Waiting())
        keyring->AnswerNext();
    EXPECT_FALSE(keyring->Entries.contains(tokens.KeyOf(QStringLiteral("Office"))));
    EXPECT_FALSE(keyring->Entries.contains(tokens.SecretKeyOf(QStringLiteral("Office"))));
    EXPECT_TRUE(keyring->Entries.contains(tokens.KeyOf(QStringLiteral("Home"))));
    EXPECT_TRUE(keyring->Entries.contains(tokens.SecretKeyOf(QStringLiteral("Home"))));
}
