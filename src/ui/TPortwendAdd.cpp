/*
 * Runs the profile editor dialog. The constructor builds the address menu and wires the buttons,
 * EditProfile copies a profile into the fields, and Entered reads the fields back onto that copy,
 * with the sign-in page adding its own fields through Take. SaveClick runs the entered profile
 * through Refusal, which checks it and normalises IP, mask, gateway and DNS domain. Only then does
 * it hand the name to the sign-in page's Keep, and it accepts the dialog when Keep's answer
 * allows. The Saving flag, set by SetSaving while Keep waits, blocks a second Save, Cancel and the
 * tabs.
 */
#include "TPortwendAdd.h"

#include "ui_TPortwendAdd.h"

#include "PWIPNumbers.h"
#include "PWNetworkMatch.h"
#include "PWOAuthFields.h"
#include "TBMessageBox.h"
#include "TBMnemonics.h"
#include "TBSpinRange.h"
#include "TBTranslateApp.h"

#include <QLayout>
#include <QMenu>
#include <QStyle>

#include <algorithm>

namespace {
QString T(const char *key) {
    return Translate(QLatin1String(key));
}

// Splits the 32-bit value into four bytes, most significant first: 0xC0A80001 gives 192.168.0.1.
QString DottedQuad(uint32_t value) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg(value & 0xFF);
}

// The address as the matcher reads it, in dotted decimal; nothing when it cannot read it.
std::optional<QString> Normalised(const QString &text) {
    // The parsed value is formatted again, so whatever spelling ParseAddressText accepted is
    // written back as four decimal bytes.
    const auto value = ParseAddressText(text.trimmed());
    return value ? std::optional(DottedQuad(*value)) : std::nullopt;
}
} // namespace

TPortwendAdd::TPortwendAdd(PWIPNumbers *ipNumbers, QWidget *parent)
    : QDialog(parent), Form(std::make_unique<Ui::TPortwendAdd>()), IPNumbers(ipNumbers) {
    Form->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The menu has the dialog as its parent, so Qt deletes it together with the dialog.
    InsertIPMenu = new QMenu(this);
    InsertIPMenu->setObjectName(QStringLiteral("InsertIPMenu"));
    pmInsertInternalIP = InsertIPMenu->addAction(QStringLiteral("Insert Internal IP"));
    pmInsertInternalIP->setObjectName(QStringLiteral("pmInsertInternalIP"));
    pmInsertExternalIP = InsertIPMenu->addAction(QStringLiteral("Insert External IP"));
    pmInsertExternalIP->setObjectName(QStringLiteral("pmInsertExternalIP"));
    // A click and a right-click open the same menu. InsertIPClick takes no arguments, so the
    // position that the context-menu signal carries is dropped.
    Form->InsertIP->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Form->InsertIP, &QPushButton::clicked, this, &TPortwendAdd::InsertIPClick);
    connect(Form->InsertIP, &QWidget::customContextMenuRequested, this, &TPortwendAdd::InsertIPClick);
    // The menu is popped up only by InsertIPClick, after its null check, so these lambdas read
    // IPNumbers without checking it again.
    connect(pmInsertInternalIP, &QAction::triggered, this, [this] { InsertAddress(IPNumbers->InternalIP); });
    connect(pmInsertExternalIP, &QAction::triggered, this, [this] { InsertAddress(IPNumbers->ExternalIP); });
    connect(Form->UseCurrentFacts, &QPushButton::clicked, this, &TPortwendAdd::UseCurrentFactsClick);
    connect(Form->Save, &QPushButton::clicked, this, &TPortwendAdd::SaveClick);
    connect(Form->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The page is handed Entered as its callback, so its controls can judge the whole profile as
    // it is typed. It must exist before SetSignIn or EditProfile is called.
    SignInPage = new TPortwendAddSignIn(
        *Form, [this] { return Entered(); }, this);
    // While a sign-in runs, Save is off; afterwards it comes back only if no Save is waiting for
    // the keyring.
    connect(SignInPage, &TPortwendAddSignIn::SigningInChanged, this,
            [this](bool signingIn) { Form->Save->setEnabled(!signingIn && !Saving); });
    // UpdateControls calls Entered, and Entered reaches SignInPage->Take, so this call has to come
    // after SignInPage is assigned.
    SignInPage->UpdateControls();
    connect(SignInPage, &TPortwendAddSignIn::KeyringEntriesMoved, this, &TPortwendAdd::KeyringEntriesMoved);
    // Sets the field's starting state to match the checkbox; the connection below then keeps the
    // two in step.
    Form->eWorkgroup->setEnabled(Form->bUseWorkgroup->isChecked());
    connect(Form->bUseWorkgroup, &QGroupBox::toggled, Form->eWorkgroup, &QWidget::setEnabled);
    // The button's caption is an arrow: say what it does.
    Form->InsertIP->setAccessibleName(T("InsertIPButton"));
    // Room for the longest address, and for a server name beside it.
    const int addressWidth = fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) +
                             2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                             fontMetrics().averageCharWidth() * 2;
    // Each address field gets the text width of the longest dotted quad, plus a frame on both
    // sides and two average characters of slack.
    for (QLineEdit *address : {Form->eIP, Form->eMask})
        address->setMinimumWidth(addressWidth);
    // A provider's issuer and scope are long addresses: the presets' show whole.
    int presetWidth = 0;
    // Issuer and scope of every preset are measured and the widest taken, so both fields share one
    // minimum width.
    for (const PWOAuthPreset &preset : PWOAuthFields::Presets())
        for (const char *text : {preset.Issuer, preset.Scope})
            presetWidth = std::max(presetWidth, fontMetrics().horizontalAdvance(QLatin1String(text)));
    for (QLineEdit *field : {Form->eOAuthIssuer, Form->eOAuthScope})
        field->setMinimumWidth(presetWidth + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                               fontMetrics().averageCharWidth() * 2);
    // A floor of 48 average characters; showEvent raises it when the laid-out translated texts
    // need more.
    setMinimumWidth(fontMetrics().averageCharWidth() * 48);
}

// Defined here, where Ui::TPortwendAdd is a complete type, so the unique_ptr can delete it.
TPortwendAdd::~TPortwendAdd() = default;

void TPortwendAdd::EditProfile(const PWPortForwardItem &profile, bool isDefault) {
    // Edited keeps every member of profile, including those this form does not show, because
    // Entered starts from it.
    Edited = profile;
    IsDefault = isDefault;
    Form->PageControl->setCurrentWidget(Form->NetworkTabSheet);
    Form->eName->setText(profile.Name);
    Form->eServer->setText(profile.Server);
    TBSpinRange{1, 65535}.Show(*Form->ePort, profile.Port);
    Form->eIP->setText(profile.IP);
    Form->eMask->setText(profile.Mask);
    // A profile whose security is outside StartTLS and TLS checks the relay button, through
    // SecurityButton's fallback.
    SecurityButton(profile.UpstreamSecurity())->setChecked(true);
    Form->eWiFi->setText(profile.WiFi);
    Form->eGateway->setText(profile.Gateway);
    Form->eDNSDomain->setText(profile.DNSDomain);
    Form->bUseWorkgroup->setChecked(profile.UseWorkgroup);
    Form->eWorkgroup->setText(profile.Workgroup);
    // The catch-all profile is used where no other matches: it recognises no network of its own.
    for (QWidget *field :
         std::initializer_list<QWidget *>{Form->eName, Form->eIP, Form->eMask, Form->InsertIP, Form->eWiFi,
                                          Form->eGateway, Form->eDNSDomain, Form->UseCurrentFacts})
        field->setEnabled(!isDefault);
    // Show resets the page's keyring state, so each profile that is edited starts with nothing
    // known about its sign-in.
    SignInPage->Show(profile);
}

PWPortForwardItem TPortwendAdd::Entered() const {
    // Name, IP, mask and Wi-Fi are taken as typed, while server, gateway, DNS domain and workgroup
    // are trimmed. IP and mask are normalised later by Refusal.
    PWPortForwardItem entered = Edited;
    entered.Name = Form->eName->text();
    entered.Server = Form->eServer->text().trimmed();
    entered.Port = Form->ePort->value();
    entered.IP = Form->eIP->text();
    entered.Mask = Form->eMask->text();
    entered.WiFi = Form->eWiFi->text();
    entered.Gateway = Form->eGateway->text().trimmed();
    entered.DNSDomain = Form->eDNSDomain->text().trimmed();
    entered.Security = qint32(EnteredSecurity());
    entered.UseWorkgroup = Form->bUseWorkgroup->isChecked();
    entered.Workgroup = Form->eWorkgroup->text().trimmed();
    SignInPage->Take(entered);
    return entered;
}

// Relay, and any value outside the listed cases, falls through to the relay button.
QRadioButton *TPortwendAdd::SecurityButton(PWUpstreamSecurity security) const {
    switch (security) {
    case PWUpstreamSecurity::StartTls:
        return Form->rbSecurityStartTls;
    case PWUpstreamSecurity::Tls:
        return Form->rbSecurityTls;
    case PWUpstreamSecurity::Relay:
        break;
    }
    return Form->rbSecurityRelay;
}

PWUpstreamSecurity TPortwendAdd::EnteredSecurity() const {
    // When neither StartTLS nor TLS is checked, the answer is Relay, whatever the relay button
    // shows.
    for (PWUpstreamSecurity security : {PWUpstreamSecurity::StartTls, PWUpstreamSecurity::Tls})
        if (SecurityButton(security)->isChecked())
            return security;
    return PWUpstreamSecurity::Relay;
}

QString TPortwendAdd::Refusal(PWPortForwardItem &entered) const {
    const TBSpinRange ports{1, 65535};
    // The port is checked first. The catch-all with an empty server skips the port check: port 0
    // passes there, but once a server is set, port 0 is refused.
    if (!ports.Holds(entered.Port) && !(IsDefault && entered.Server.isEmpty()))
        return ports.Refusal(TBSpinRange::LabelText(*Form->PortLabel), entered.Port);
    // OAuth completeness is checked for every profile, the catch-all included.
    if (const QString oauth = PWOAuthFields::Refusal(entered); !oauth.isEmpty())
        return oauth;
    // The remaining checks cover fields the catch-all does not edit, so it is accepted here.
    if (IsDefault)
        return QString();
    if (!entered.IsValid())
        return T("ErrorAdd");
    // Each address is replaced in entered by its normalised form, so the mask check and the saved
    // profile both use the matcher's reading.
    for (QString *address : {&entered.IP, &entered.Mask}) {
        const auto normal = Normalised(*address);
        if (!normal)
            return T("InvalidAddress") + QStringLiteral(": ") + address->trimmed();
        *address = *normal;
    }
    // The loop above returned unless the mask parsed and has just rewritten it from that parse, so
    // the optional is dereferenced without a check.
    if (!IsUsableMask(*ParseAddressText(entered.Mask)))
        return T("InvalidMask") + QStringLiteral(": ") + entered.Mask;
    // A gateway is optional; an empty one is saved as empty.
    if (!entered.Gateway.isEmpty()) {
        const QString gateway = NormalisedHardwareAddress(entered.Gateway);
        if (gateway.isEmpty())
            return T("InvalidGateway") + QStringLiteral(": ") + entered.Gateway;
        entered.Gateway = gateway;
    }
    // The DNS domain is normalised but never refused.
    entered.DNSDomain = NormalisedDomain(entered.DNSDomain);
    return QString();
}

void TPortwendAdd::SaveClick() {
    // A second click while a Save waits, or while a sign-in runs, does nothing.
    if (Saving || SignInPage->SigningIn())
        return;
    PWPortForwardItem entered = Entered();
    const QString refusal = Refusal(entered);
    if (!refusal.isEmpty()) {
        // An OAuth refusal is recognised by comparing its text. It opens the network tab when
        // security is relay, and the sign-in tab otherwise.
        if (refusal == PWOAuthFields::Refusal(entered))
            Form->PageControl->setCurrentWidget(
                entered.UpstreamSecurity() == PWUpstreamSecurity::Relay ? Form->NetworkTabSheet : Form->SignInTabSheet);
        TBMessageBox::Show({refusal, T("Error"), TBMessageButtons::Ok, TBMessageButton::Ok, TBMessageIcon::None, this});
        return;
    }
    // Set before Keep, because Keep's answer may arrive later from the keyring.
    SetSaving(true);
    // entered is captured by value and becomes Edited only when the answer lets the editor close.
    // A failed move is reported and the editor still closes; a secret that was not kept clears
    // Saving but keeps the editor open.
    SignInPage->Keep(entered.Name, [this, entered](const QString &failure, bool stayOpen) {
        SetSaving(false);
        if (!failure.isEmpty())
            TBMessageBox::Show(
                {failure, T("Error"), TBMessageButtons::Ok, TBMessageButton::Ok, TBMessageIcon::Warning, this});
        if (stayOpen)
            return;
        Edited = entered;
        accept();
    });
}

// The keyring may first ask the user to unlock it: until it answered, the editor cannot be left.
void TPortwendAdd::SetSaving(bool saving) {
    Saving = saving;
    // Disabling the page control turns off the fields of both tabs with it.
    Form->PageControl->setEnabled(!saving);
    Form->Save->setEnabled(!saving);
    Form->CancelButton->setEnabled(!saving);
    if (saving)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TPortwendAdd::reject() {
    // While a Save waits, the dialog stays open, so Keep's answer still finds it there to accept
    // or keep open.
    if (Saving)
        return;
    // Any running sign-in is cancelled before the dialog closes.
    SignInPage->CancelSignIn();
    QDialog::reject();
}

void TPortwendAdd::InsertIPClick() {
    // The bare form, which has no address source, ignores the button.
    if (!IPNumbers)
        return;
    // An address that is not known is greyed out, so it is never inserted as empty text.
    pmInsertInternalIP->setEnabled(!IPNumbers->InternalIP.isEmpty());
    pmInsertExternalIP->setEnabled(!IPNumbers->ExternalIP.isEmpty());
    // The menu opens at the bottom-right corner of the button.
    InsertIPMenu->popup(Form->InsertIP->mapToGlobal(Form->InsertIP->rect().bottomRight()));
}

// The network the machine is on now, as the detector sees it; what is unknown empties its field, so
// the profile asks for nothing that this network does not show.
void TPortwendAdd::UseCurrentFactsClick() {
    if (!IPNumbers)
        return;
    // Every field is overwritten, so an unknown fact empties its field, as the comment above
    // requires.
    const PWNetworkFacts facts = IPNumbers->CurrentFacts();
    Form->eWiFi->setText(facts.WiFi);
    Form->eGateway->setText(facts.Gateway);
    Form->eDNSDomain->setText(facts.DNSDomain);
}

void TPortwendAdd::InsertAddress(const QString &address) {
    // Only an address Normalised can read is inserted, in dotted form; anything else shows the
    // same message as a refused Save.
    if (const auto normal = Normalised(address))
        Form->eIP->setText(*normal);
    else
        TBMessageBox::Show({T("InvalidAddress") + QStringLiteral(": ") + address, T("Error"), TBMessageButtons::Ok,
                            TBMessageButton::Ok, TBMessageIcon::None, this});
}

void TPortwendAdd::showEvent(QShowEvent *event) {
    // The minimum width set at construction would otherwise stand in for the layout's own, which only
    // the translated texts settle: a longer label or choice must not be cut off.
    const int needed = layout()->minimumSize().width();
    if (needed > minimumWidth()) {
        setMinimumWidth(needed);
        resize(std::max(width(), needed), height());
    }
    TBMnemonics::Assign(this);
    // Once shown, focus goes to the name, or to the server for the catch-all, whose name field is
    // disabled.
    QDialog::showEvent(event);
    (Form->eName->isEnabled() ? Form->eName : Form->eServer)->setFocus();
}
