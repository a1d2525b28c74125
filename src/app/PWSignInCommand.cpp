/*
 * Drives a one-shot sign-in from the command line. Start reads the settings file and loads the
 * language catalogue, picks the named profile or refuses, and resolves the proxy, asking the
 * keyring when the password is missing. It then hands the profile to a PWOAuthSignIn whose prompts
 * are printed to Out. Every outcome goes through Finish, which the Ended flag lets act only once,
 * printing to Out or Err and emitting Done. The catalogue is installed as the global TranslateApp
 * that T uses, and the destructor unhooks it if it is still installed.
 */
#include "PWSignInCommand.h"

#include "MessageCatalogue.h"
#include "PWPortForward.h"
#include "TBRegistry.h"
#include "TBRegistryFileStore.h"
#include "TBTranslateApp.h"

namespace {
QString T(const char *key) {
    return Translate(QString::fromLatin1(key));
}

// The profile of that name: the list's first, else the catch-all profile by its name in the current
// language; a name that matches only when case is ignored counts when no name matches exactly.
const PWPortForwardItem *Named(const PWPortForward &list, const QString &name) {
    // A case-sensitive pass over all profiles and the catch-all comes before a case-insensitive
    // one, so an exact match anywhere beats a case-only match. For example, with profiles "work"
    // and "Work" and the name "Work", the first pass returns the second profile.
    for (const Qt::CaseSensitivity sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (int i = 0; i < list.Count(); ++i) {
            if (list.Item(i)->Name.trimmed().compare(name, sensitivity) == 0)
                return list.Item(i);
        }
        if (list.DefaultProfile.Name.compare(name, sensitivity) == 0)
            return &list.DefaultProfile;
    }
    return nullptr;
}

QNetworkProxy ProxyOf(const PWProxySettings &settings) {
    if (!settings.UseProxy || settings.Proxy.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // A port no proxy can listen on makes every request fail, which the sign-in reports as unreachable.
    const quint16 port = settings.ProxyPort >= 1 && settings.ProxyPort <= 65535 ? quint16(settings.ProxyPort) : 0;
    return QNetworkProxy(QNetworkProxy::HttpProxy, settings.Proxy, port, settings.ProxyUsername,
                         settings.ProxyPassword);
}
} // namespace

PWSignInCommand::PWSignInCommand(Options options, QObject *parent) : QObject(parent), Given(std::move(options)) {}

PWSignInCommand::~PWSignInCommand() {
    // SignIn is destroyed while TranslateApp still points at the catalogue. The pointer is cleared
    // only if it is still this object's catalogue, so a catalogue installed elsewhere is left
    // alone.
    SignIn.reset();
    if (TranslateApp == Catalogue.get())
        TranslateApp = nullptr;
}

void PWSignInCommand::Start() {
    ReadSettingsAndLanguage();
    QString refusal;
    const std::optional<PWPortForwardItem> profile = ChooseProfile(refusal);
    if (!profile)
        return Finish(false, refusal);
    // The profile is copied into the callback because WithProxy may call it later, from the
    // keyring's answer, after the local optional is gone.
    WithProxy([this, profile = *profile](const QNetworkProxy &proxy) { SignInTo(profile, proxy); });
}

void PWSignInCommand::Cancel() {
    // With no sign-in yet, for example while the keyring read is pending, Finish ends the command
    // at once. Ended then makes a later SignInTo return without starting anything.
    if (SignIn)
        SignIn->Cancel();
    else
        Finish(false, T("OAuthSignInCancelled"));
}

// The settings first: they name the language the texts are in, and the proxy.
void PWSignInCommand::ReadSettingsAndLanguage() {
    Store = std::make_unique<TBRegistryFileStore>(Given.StoreFile);
    {
        TBRegistry registry(KEY_READ, *Store);
        ReadSettingsAtStartup(Settings, registry);
    }
    Catalogue = std::make_unique<TBTranslateApp>(Given.LanguageFolders);
    Catalogue->LoadLanguage(Given.NoTranslate ? QStringLiteral("NoTranslate") : Settings.Language, true);
    RegisterDefaultTexts(*Catalogue);
    // It is installed only after the default texts are registered; from here on T reads from this
    // catalogue.
    TranslateApp = Catalogue.get();
}

std::optional<PWPortForwardItem> PWSignInCommand::ChooseProfile(QString &refusal) {
    PWPortForward list(nullptr);
    try {
        TBRegistry registry(KEY_READ, *Store);
        list.Load(registry);
    } catch (...) {
        // What was read stays: a profile that was not read is reported as missing.
    }
    const QString name = Given.ProfileName.trimmed();
    const PWPortForwardItem *profile = Named(list, name);
    // Only the first failing check sets refusal. For example, a relay profile that also lacks a
    // client id is refused as plain.
    if (!profile)
        refusal = T("SignInNoProfile").arg(name, Given.StoreFile);
    else if (!profile->UsesOAuth())
        refusal = T("SignInNotOAuth").arg(profile->Name);
    else if (profile->UpstreamSecurity() == PWUpstreamSecurity::Relay)
        refusal = T("SignInPlain").arg(profile->Name);
    else if (profile->OAuthIssuer.trimmed().isEmpty() || profile->OAuthClientId.trimmed().isEmpty())
        refusal = T("SignInIncomplete").arg(profile->Name);
    if (!refusal.isEmpty())
        return std::nullopt;
    // A copy is returned because list, which owns the item, is destroyed on return.
    return *profile;
}

// The proxy's password lives in the keyring unless the settings file holds it.
void PWSignInCommand::WithProxy(std::function<void(const QNetworkProxy &proxy)> then) {
    PWProxySettings proxy = Settings.ProxySettings;
    // The keyring is consulted only when a proxy with a user name has no password in the settings.
    // For example, with UseProxy off, the callback gets NoProxy at once.
    if (!proxy.UseProxy || proxy.ProxyUsername.isEmpty() || !proxy.ProxyPassword.isEmpty())
        return then(ProxyOf(proxy));
    Given.Keyring->Read(Given.StoreFile, this,
                        [proxy, then](PWKeyring::Answer answer, const QString &password) mutable {
                            // Any other keyring answer goes on without a password; the proxy then
                            // decides whether the sign-in can get through.
                            if (answer == PWKeyring::Answer::Done)
                                proxy.ProxyPassword = password;
                            then(ProxyOf(proxy));
                        });
}

void PWSignInCommand::SignInTo(const PWPortForwardItem &profile, const QNetworkProxy &proxy) {
    // Cancel may already have finished the command while the keyring was answering.
    if (Ended)
        return;
    PWOAuthSignIn::Account account{profile.Name,
                                   QUrl(profile.OAuthIssuer.trimmed(), QUrl::StrictMode),
                                   profile.OAuthClientId.trimmed(),
                                   profile.OAuthScope.simplified(),
                                   profile.OAuthUser.trimmed(),
                                   proxy};
    SignIn = std::make_unique<PWOAuthSignIn>(std::move(account), Given.Keyring, Given.StoreFile);
    connect(SignIn.get(), &PWOAuthSignIn::OpenBrowser, this, [this](const QUrl &address) {
        Print(Given.Out, T("SignInOpenBrowser").arg(address.toString(QUrl::FullyEncoded)));
    });
    connect(SignIn.get(), &PWOAuthSignIn::ShowDeviceCode, this,
            [this](const QUrl &page, const QString &code, const QUrl &complete) {
                Print(Given.Out, T("SignInOpenDevice").arg(page.toString(QUrl::FullyEncoded), code));
                if (complete.isValid() && !complete.isEmpty())
                    Print(Given.Out, T("SignInOpenDeviceComplete").arg(complete.toString(QUrl::FullyEncoded)));
            });
    // PWOAuthSignIn's Finished goes straight to Finish, so its end, including a cancelled one,
    // produces the single Done.
    connect(SignIn.get(), &PWOAuthSignIn::Finished, this, &PWSignInCommand::Finish);
    SignIn->Start(PWOAuthSignIn::Way::DeviceElseBrowser);
}

void PWSignInCommand::Print(FILE *stream, const QString &text) {
    // Each text gets its own line in the local 8-bit encoding and is flushed at once, so a prompt
    // is visible while the command waits for the user.
    std::fputs((text.toLocal8Bit() + '\n').constData(), stream);
    std::fflush(stream);
}

void PWSignInCommand::Finish(bool signedIn, const QString &message) {
    if (Ended)
        return;
    Ended = true;
    Print(signedIn ? Given.Out : Given.Err, message);
    emit Done(signedIn ? ExitSignedIn : ExitFailed);
}
