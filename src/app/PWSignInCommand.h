#pragma once
#include "PWKeyring.h"
#include "PWOAuthSignIn.h"
#include "PWPortForwardItem.h"
#include "PWSettings.h"

#include <QObject>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>

class TBRegistryFileStore;
class TBTranslateApp;

// portwend --sign-in "PROFILE": one profile's OAuth sign-in from a terminal, with no tray, no relay and
// no other instance consulted. The device grant where the provider offers it, else the browser address
// for this machine; what the user has to do goes to out, the outcome to out (signed in) or err (the
// reason). The tokens go to the keyring, where a running instance finds them. Main thread.
class PWSignInCommand : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString StoreFile; // absolute
        QString ProfileName;
        QStringList LanguageFolders;
        bool NoTranslate = false;
        std::shared_ptr<PWKeyring> Keyring;
        FILE *Out = stdout;
        FILE *Err = stderr;
    };
    static constexpr int ExitSignedIn = 0;
    static constexpr int ExitFailed = 1;

    explicit PWSignInCommand(Options options, QObject *parent = nullptr);
    ~PWSignInCommand() override;

    // Reads the settings file and starts, or refuses at once. Done comes exactly once, with the exit code.
    void Start();
    // Ends a sign-in under way (Ctrl-C, SIGTERM): Done with ExitFailed.
    void Cancel();

signals:
    void Done(int exitCode);

private:
    Options Given;
    std::unique_ptr<TBRegistryFileStore> Store; // read only
    std::unique_ptr<TBTranslateApp> Catalogue;
    PWSettings Settings;
    std::unique_ptr<PWOAuthSignIn> SignIn;
    bool Ended = false;

    // The profile to sign in, or the reason (in the user's language) why it cannot be.
    std::optional<PWPortForwardItem> ChooseProfile(QString &refusal);
    void ReadSettingsAndLanguage();
    void WithProxy(std::function<void(const QNetworkProxy &proxy)> then);
    void SignInTo(const PWPortForwardItem &profile, const QNetworkProxy &proxy);
    void Print(FILE *stream, const QString &text);
    void Finish(bool signedIn, const QString &message);
};
