/*
 * Drives the sign-in page of the profile editor on widgets owned by the editor's form. Show resets
 * the state and fills the OAuth fields, and turning OAuth on for the first time starts
 * CheckKeyring. Its keyring answers arrive later and move State from Checking to SignedIn,
 * NotSignedIn or NoKeyring. SetKnown shows the state and calls UpdateControls, which reads the
 * entered profile through the editor's callback. Signing in first keeps an edited client secret,
 * then runs a PWOAuthSignIn held in Running until it finishes, and Keep, called by Save, moves the
 * keyring entries to the saved name before keeping the secret.
 */
#include "TPortwendAddSignIn.h"

#include "ui_TPortwendAdd.h"

#include "PWOAuthFields.h"
#include "TBTranslateApp.h"

#include <QDesktopServices>

namespace {
QString T(const char *key) {
    return Translate(QLatin1String(key));
}
} // namespace

// The constructor only wires signals. UpdateControls is left out here because it reads the
// editor's fields through EnteredProfile, which needs the editor's SignInPage to be assigned
// first.
TPortwendAddSignIn::TPortwendAddSignIn(Ui::TPortwendAdd &form, Entered enteredProfile, QObject *parent)
    : QObject(parent), Form(form), EnteredProfile(std::move(enteredProfile)) {
    FillPresets();
    // activated fires only on a user's choice, so ShowPresetOf's setCurrentIndex never fills the
    // fields again.
    connect(Form.OAuthPreset, &QComboBox::activated, this, &TPortwendAddSignIn::PresetChosen);
    connect(Form.rbAuthOAuth, &QRadioButton::toggled, this, &TPortwendAddSignIn::AuthChosen);
    // textEdited ignores setText, so filling from a preset or from Show does not run this; Show
    // calls ShowPresetOf itself.
    for (QLineEdit *field : {Form.eOAuthIssuer, Form.eOAuthScope})
        connect(field, &QLineEdit::textEdited, this, &TPortwendAddSignIn::ShowPresetOf);
    for (QLineEdit *field : {Form.eName, Form.eOAuthIssuer, Form.eOAuthClientId, Form.eOAuthUser})
        connect(field, &QLineEdit::textChanged, this, &TPortwendAddSignIn::UpdateControls);
    connect(Form.SignIn, &QPushButton::clicked, this, &TPortwendAddSignIn::SignInClick);
    connect(Form.SignInCancel, &QPushButton::clicked, this, &TPortwendAddSignIn::CancelSignIn);
    connect(Form.SignOut, &QPushButton::clicked, this, &TPortwendAddSignIn::SignOutClick);
}

void TPortwendAddSignIn::SetServices(TPortwendSignInServices services) {
    Services = std::move(services);
}

void TPortwendAddSignIn::FillPresets() {
    // Custom sits at index 0, so preset i sits at index i + 1, an offset that PresetChosen and
    // ShowPresetOf both rely on.
    Form.OAuthPreset->addItem(T("OAuthPresetCustom"));
    for (const PWOAuthPreset &preset : PWOAuthFields::Presets())
        Form.OAuthPreset->addItem(T(preset.NameKey));
}

// A provider fills issuer and scope; "Custom" leaves what is there to be edited.
void TPortwendAddSignIn::PresetChosen(int index) {
    const auto presets = PWOAuthFields::Presets();
    // Index 0 (Custom) and anything past the list leave the fields alone; index 2, for example,
    // fills from presets[1].
    if (index < 1 || index > int(presets.size()))
        return;
    Form.eOAuthIssuer->setText(QLatin1String(presets[index - 1].Issuer));
    Form.eOAuthScope->setText(QLatin1String(presets[index - 1].Scope));
}

void TPortwendAddSignIn::ShowPresetOf() {
    // The +1 skips Custom; a PresetOf result of -1 would land on Custom.
    Form.OAuthPreset->setCurrentIndex(PWOAuthFields::PresetOf(Form.eOAuthIssuer->text(), Form.eOAuthScope->text()) + 1);
}

void TPortwendAddSignIn::Show(const PWPortForwardItem &profile) {
    // OriginalName is where CheckKeyring will look for this profile's entries.
    OriginalName = profile.Name;
    KeyringName.clear();
    SignedInAccount.clear();
    SetKnown(Known::Nothing);
    (profile.UsesOAuth() ? Form.rbAuthOAuth : Form.rbAuthMailClient)->setChecked(true);
    Form.eOAuthIssuer->setText(profile.OAuthIssuer);
    Form.eOAuthClientId->setText(profile.OAuthClientId);
    Form.eOAuthScope->setText(profile.OAuthScope);
    Form.eOAuthUser->setText(profile.OAuthUser);
    Form.eOAuthClientSecret->setText(QString()); // also: not edited
    ShowPresetOf();
    // Called directly, because setChecked emits no toggled signal when the button is already
    // checked.
    AuthChosen();
}

void TPortwendAddSignIn::Take(PWPortForwardItem &profile) const {
    profile.Auth = qint32(Form.rbAuthOAuth->isChecked() ? PWUpstreamAuth::OAuth : PWUpstreamAuth::MailClient);
    profile.OAuthIssuer = Form.eOAuthIssuer->text().trimmed();
    profile.OAuthClientId = Form.eOAuthClientId->text().trimmed();
    // simplified also collapses inner runs of whitespace in the scope into single spaces.
    profile.OAuthScope = Form.eOAuthScope->text().simplified();
    profile.OAuthUser = Form.eOAuthUser->text().trimmed();
}

std::optional<PWOAuthTokenStore> TPortwendAddSignIn::Tokens() const {
    // A fresh store is built on each call, and none is returned without a keyring.
    if (!Services.Keyring)
        return std::nullopt;
    return PWOAuthTokenStore(Services.Keyring, Services.StoreFile);
}

// The keyring is asked once, when OAuth is first on in this editor.
void TPortwendAddSignIn::AuthChosen() {
    // Only Show sets State back to Nothing, so the keyring is asked at most once for each profile
    // shown.
    if (Form.rbAuthOAuth->isChecked() && State == Known::Nothing)
        CheckKeyring();
    UpdateControls();
}

void TPortwendAddSignIn::CheckKeyring() {
    auto tokens = Tokens();
    if (!tokens)
        return SetKnown(Known::NoKeyring);
    // A profile that had no name when it was opened has no entries to look for.
    if (OriginalName.isEmpty())
        return SetKnown(Known::NotSignedIn);
    KeyringName = OriginalName;
    SetKnown(Known::Checking);
    tokens->Take(KeyringName, this, [this](PWKeyring::Answer answer, const OAuthTokens &) {
        if (State != Known::Checking)
            return; // a sign-in or sign-out answered first
        // The account shown is the user field as it reads when the answer arrives.
        SignedInAccount = Form.eOAuthUser->text().trimmed();
        // Done means SignedIn, NotFound means NotSignedIn, and any other answer means NoKeyring.
        SetKnown(answer == PWKeyring::Answer::Done       ? Known::SignedIn
                 : answer == PWKeyring::Answer::NotFound ? Known::NotSignedIn
                                                         : Known::NoKeyring);
    });
    tokens->TakeSecret(KeyringName, this, [this](PWKeyring::Answer answer, const QString &secret) {
        // A secret the user has typed in the meantime is not overwritten by the stored one.
        if (answer == PWKeyring::Answer::Done && !Form.eOAuthClientSecret->isModified())
            Form.eOAuthClientSecret->setText(secret);
    });
}

void TPortwendAddSignIn::SetKnown(Known known) {
    State = known;
    switch (known) {
    case Known::Nothing:
        Form.SignInState->clear();
        break;
    case Known::Checking:
        Form.SignInState->setText(T("OAuthCheckingKeyring"));
        break;
    case Known::SignedIn:
        Form.SignInState->setText(T("OAuthSignedInAs").arg(SignedInAccount));
        break;
    case Known::NotSignedIn:
        Form.SignInState->setText(T("OAuthNotSignedIn"));
        break;
    case Known::NoKeyring:
        Form.SignInState->setText(T("OAuthNoKeyring"));
        break;
    }
    UpdateControls();
}

void TPortwendAddSignIn::UpdateControls() {
    const bool oauth = Form.rbAuthOAuth->isChecked();
    const bool idle = !Running;
    Form.AuthChoice->setEnabled(idle);
    for (QWidget *field : std::initializer_list<QWidget *>{Form.OAuthPreset, Form.eOAuthIssuer, Form.eOAuthClientId,
                                                           Form.eOAuthClientSecret, Form.eOAuthScope, Form.eOAuthUser})
        field->setEnabled(oauth && idle);
    const PWPortForwardItem entered = EnteredProfile();
    const bool known = State == Known::SignedIn || State == Known::NotSignedIn;
    // Sign-in needs a settled state (not Checking and not NoKeyring), a name that is not blank,
    // and no SignInRefusal.
    Form.SignIn->setEnabled(oauth && idle && known && !entered.Name.trimmed().isEmpty() &&
                            PWOAuthFields::SignInRefusal(entered).isEmpty());
    Form.SignInCancel->setEnabled(!idle);
    Form.SignOut->setEnabled(idle && State == Known::SignedIn);
}

void TPortwendAddSignIn::KeepSecret(const QString &name, std::function<void(bool ok)> then) {
    auto tokens = Tokens();
    // An untouched secret field needs nothing kept, so then(true) is called at once, even without
    // a keyring.
    if (!Form.eOAuthClientSecret->isModified())
        return then(true);
    if (!tokens)
        return then(false);
    const QString secret = Form.eOAuthClientSecret->text();
    auto answered = [this, then](PWKeyring::Answer answer) {
        // Only Unavailable fails, so forgetting a secret that was never stored counts as done.
        const bool ok = answer != PWKeyring::Answer::Unavailable;
        // Clearing the flag makes a later Keep skip the secret that has just been kept.
        if (ok)
            Form.eOAuthClientSecret->setModified(false);
        then(ok);
    };
    // An emptied field removes the stored secret.
    if (secret.isEmpty())
        tokens->ForgetSecret(name, this, answered);
    else
        tokens->KeepSecret(name, secret, this, answered);
}

// The sign-in reads the client secret from the keyring, so an edited one is kept there first.
void TPortwendAddSignIn::SignInClick() {
    // A new profile's entries take the name it has at its first sign-in, and keep it until Keep
    // moves them.
    if (KeyringName.isEmpty())
        KeyringName = EnteredProfile().Name;
    Form.SignInState->setText(T("OAuthWaitingForBrowser"));
    // Disabled while the secret is being kept; UpdateControls enables it again.
    Form.SignIn->setEnabled(false);
    KeepSecret(KeyringName, [this](bool ok) {
        if (ok)
            return StartSignIn();
        Form.SignInState->setText(T("OAuthSecretNotKept"));
        UpdateControls();
    });
}

void TPortwendAddSignIn::StartSignIn() {
    PWPortForwardItem entered = EnteredProfile();
    const PWOAuthSignIn::Account account{KeyringName,        QUrl(entered.OAuthIssuer), entered.OAuthClientId,
                                         entered.OAuthScope, entered.OAuthUser,         Services.Proxy};
    // Running is a QPointer, so it becomes null if the sign-in object is destroyed.
    Running = new PWOAuthSignIn(account, Services.Keyring, Services.StoreFile, this);
    connect(Running, &PWOAuthSignIn::OpenBrowser, this, [this](const QUrl &address) {
        if (Services.OpenBrowser)
            Services.OpenBrowser(address);
        else
            QDesktopServices::openUrl(address);
    });
    connect(Running, &PWOAuthSignIn::Finished, this, &TPortwendAddSignIn::SignInFinished);
    // Set before the start so SetKnown can name the account once the sign-in succeeds.
    SignedInAccount = entered.OAuthUser;
    UpdateControls();
    emit SigningInChanged(true);
    Running->Start(PWOAuthSignIn::Way::Browser);
}

void TPortwendAddSignIn::SignInFinished(bool signedIn, const QString &message) {
    // deleteLater is used because this runs from the object's own Finished signal. Running is
    // cleared before UpdateControls so the page reads as idle.
    if (Running)
        Running->deleteLater();
    Running = nullptr;
    if (signedIn)
        SetKnown(Known::SignedIn);
    else {
        UpdateControls();
        // On failure, State stays as it was and only the status text shows the message.
        Form.SignInState->setText(message);
    }
    emit SigningInChanged(false);
}

void TPortwendAddSignIn::CancelSignIn() {
    // The result of a cancel arrives through Finished, like any other end.
    if (Running)
        Running->Cancel();
}

void TPortwendAddSignIn::SignOutClick() {
    auto tokens = Tokens();
    // Without a keyring or a known entry name there is nothing to forget.
    if (!tokens || KeyringName.isEmpty())
        return;
    Form.SignOut->setEnabled(false);
    // Every answer except Unavailable, NotFound included, counts as signed out.
    tokens->Forget(KeyringName, this, [this](PWKeyring::Answer answer) {
        if (answer == PWKeyring::Answer::Unavailable) {
            UpdateControls();
            Form.SignInState->setText(T("OAuthSignOutFailed"));
            return;
        }
        SetKnown(Known::NotSignedIn);
    });
}

void TPortwendAddSignIn::Keep(const QString &savedName, KeepDone done) {
    // keepSecret always runs last. A move failure passes through it, so the editor reports it and
    // still closes, unless the secret also fails, whose message then replaces it and keeps the
    // editor open.
    const auto keepSecret = [this, savedName, done](const QString &moveFailure) {
        KeepSecret(savedName, [moveFailure, done](bool ok) {
            if (ok)
                done(moveFailure, false);
            else
                done(T("OAuthSecretNotKept"), true);
        });
    };
    auto tokens = Tokens();
    // There is no move without a keyring, with no entries known, or when the name is unchanged.
    if (!tokens || KeyringName.isEmpty() || KeyringName == savedName)
        return keepSecret(QString());
    tokens->Move(KeyringName, savedName, this, [this, savedName, keepSecret](PWKeyring::Answer answer) {
        if (answer != PWKeyring::Answer::Done)
            return keepSecret(T("OAuthNotMoved"));
        // The signal is emitted before the reassignment, so its from argument is the old name.
        emit KeyringEntriesMoved(KeyringName, savedName);
        KeyringName = savedName;
        keepSecret(QString());
    });
}
