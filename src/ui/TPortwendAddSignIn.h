#pragma once
#include "PWOAuthSignIn.h"
#include "PWOAuthTokenStore.h"
#include "PWPortForwardItem.h"

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TPortwendAdd;
}

// What the profile editor's sign-in reaches outside its window.
struct TPortwendSignInServices {
    std::shared_ptr<PWKeyring> Keyring;            // none: OAuth can be chosen, but nobody signs in from here
    QString StoreFile;                             // whose keyring entries these are
    QNetworkProxy Proxy;                           // how the provider is reached
    std::function<void(const QUrl &)> OpenBrowser; // empty: the desktop's browser
};

// The Sign-in page of the profile editor: how this program signs in to the profile's server, and the
// OAuth 2.0 sign-in itself. Who is signed in is read from the keyring when OAuth is on (the keyring
// answers later; nothing waits for it), so a profile that does not use OAuth never wakes the keyring.
// The profile's keyring entries live under the name the profile had when the editor opened (or, for
// a new profile, the name it had at its first sign-in) until Keep moves them to the saved name. UI
// thread only; the page belongs to its editor and dies with it, answers that come later find nobody.
class TPortwendAddSignIn : public QObject {
    Q_OBJECT
public:
    using Entered = std::function<PWPortForwardItem()>;
    // enteredProfile: the whole profile as the editor's fields hold it now; first called by UpdateControls.
    TPortwendAddSignIn(Ui::TPortwendAdd &form, Entered enteredProfile, QObject *parent);

    void SetServices(TPortwendSignInServices services);
    // Fills the page from profile (what was saved).
    void Show(const PWPortForwardItem &profile);
    // The page's fields into profile.
    void Take(PWPortForwardItem &profile) const;

    // After an accepted Save: the entries follow a renamed profile, and an edited client secret is kept
    // or removed. done(failure, stayOpen): failure empty when all went well; stayOpen when the editor
    // must not close (a secret typed would otherwise be lost).
    using KeepDone = std::function<void(const QString &failure, bool stayOpen)>;
    void Keep(const QString &savedName, KeepDone done);

    bool SigningIn() const { return Running != nullptr; }
    void CancelSignIn();
    // The fields changed: enables what can be used now.
    void UpdateControls();

signals:
    void SigningInChanged(bool signingIn);
    // Keep moved the profile's keyring entries from one name to another.
    void KeyringEntriesMoved(const QString &from, const QString &to);

private:
    enum class Known { Nothing, Checking, SignedIn, NotSignedIn, NoKeyring };

    void FillPresets();
    void PresetChosen(int index);
    void ShowPresetOf();
    void AuthChosen();
    void CheckKeyring();
    void SetKnown(Known known);
    void SignInClick();
    void StartSignIn();
    void SignInFinished(bool signedIn, const QString &message);
    void SignOutClick();
    // Keeps an edited secret under name, then runs then(ok).
    void KeepSecret(const QString &name, std::function<void(bool ok)> then);
    std::optional<PWOAuthTokenStore> Tokens() const;

    Ui::TPortwendAdd &Form;
    Entered EnteredProfile;
    TPortwendSignInServices Services;
    QString OriginalName;
    QString KeyringName; // where this profile's entries are now; empty: none known
    Known State = Known::Nothing;
    QString SignedInAccount;
    QPointer<PWOAuthSignIn> Running;
};
