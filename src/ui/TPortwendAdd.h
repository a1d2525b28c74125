#pragma once
#include "PWPortForwardItem.h"
#include "TPortwendAddSignIn.h"

#include <QDialog>

#include <memory>

class PWIPNumbers;
class QMenu;
class QAction;
class QRadioButton;
namespace Ui {
class TPortwendAdd;
}

// The profile editor: one network profile in a modal dialog. It edits a copy and gives it back only
// after a Save whose entries are acceptable; a refused Save says why and keeps the editor open with
// the entries, and Cancel leaves the profile as it was. UI thread only.
//
// Acceptable: name and server not blank, the port within 1..65535, IP and mask readable dotted quads
// (read as the network matcher reads them, and written back in that reading) and the mask a run of
// ones, a gateway (when given) a hardware address in a usual spelling (saved in its normal form). The
// catch-all profile is told by a flag, never by its name: its name, IP and mask are not
// edited, and it may stay without a server. A profile this program signs in for with OAuth 2.0 needs
// STARTTLS or TLS and complete OAuth fields (PWOAuthFields); its client secret and tokens live in the
// keyring only, and a Save waits for the keyring to keep them under the saved name.
class TPortwendAdd : public QDialog {
    Q_OBJECT
public:
    // ipNumbers: where the address menu takes the machine's addresses from; null for the bare form
    // (the translator's template).
    explicit TPortwendAdd(PWIPNumbers *ipNumbers = nullptr, QWidget *parent = nullptr);
    ~TPortwendAdd() override;

    // Where sign-ins and the keyring are reached; call before EditProfile. Without it the profile can be
    // set to OAuth, but not signed in from here.
    void SetSignIn(TPortwendSignInServices services) { SignInPage->SetServices(std::move(services)); }
    // Fills the fields from a copy of profile. isDefault: the catch-all profile.
    void EditProfile(const PWPortForwardItem &profile, bool isDefault);
    // The copy, with the entries of the accepted Save.
    const PWPortForwardItem &Profile() const { return Edited; }

    // Also a window close or Escape: ends a running sign-in; refused while a Save waits for the keyring.
    void reject() override;

signals:
    // A Save moved the profile's sign-in and client secret in the keyring to its new name.
    void KeyringEntriesMoved(const QString &from, const QString &to);

private:
    // Why entered cannot be saved, as the message box says it; empty when it can. Normalises IP and
    // Mask of entered to the reading of the matcher.
    QString Refusal(PWPortForwardItem &entered) const;
    void SaveClick();
    void SetSaving(bool saving);
    void InsertIPClick();
    void InsertAddress(const QString &address);
    void UseCurrentFactsClick();
    PWPortForwardItem Entered() const;
    QRadioButton *SecurityButton(PWUpstreamSecurity security) const;
    PWUpstreamSecurity EnteredSecurity() const;
    void showEvent(QShowEvent *event) override;

    std::unique_ptr<Ui::TPortwendAdd> Form;
    PWIPNumbers *IPNumbers;
    QMenu *InsertIPMenu;
    QAction *pmInsertInternalIP;
    QAction *pmInsertExternalIP;
    TPortwendAddSignIn *SignInPage;
    PWPortForwardItem Edited;
    bool IsDefault = false;
    bool Saving = false; // a Save waits for the keyring
};
