#include "PWKeyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {
// A keyring that does not answer (a hung daemon) counts as none.
constexpr int KeyringWaitMs = 10000;

// A Secret Service (GNOME Keyring, KeePassXC, newer KWallet) or KWallet on the session bus, running
// or started on demand. Without one the keyring library would report "not found" rather than "none".
bool KeyringOnBus() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusConnectionInterface *daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon)
        return false;
    const QStringList activatable = daemon->activatableServiceNames().value();
    for (const QString &name : {QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                QStringLiteral("org.kde.kwalletd5")}) {
        if (daemon->isServiceRegistered(name).value() || activatable.contains(name))
            return true;
    }
    return false;
}

PWKeyring::Answer Run(QKeychain::Job &job) {
    if (!KeyringOnBus())
        return PWKeyring::Answer::Unavailable;
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(KeyringWaitMs, &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec();
    if (!finished)
        return PWKeyring::Answer::Unavailable;
    switch (job.error()) {
    case QKeychain::NoError:
        return PWKeyring::Answer::Done;
    case QKeychain::EntryNotFound:
        return PWKeyring::Answer::NotFound;
    default:
        return PWKeyring::Answer::Unavailable;
    }
}
} // namespace

PWKeyring::PWKeyring(QString storeFile) : Key(std::move(storeFile)) {}

PWKeyring::Answer PWKeyring::Read(QString &password) const {
    QKeychain::ReadPasswordJob job{QLatin1String(Service)};
    job.setKey(Key);
    const Answer answer = Run(job);
    if (answer == Answer::Done)
        password = job.textData();
    return answer;
}

PWKeyring::Answer PWKeyring::Write(const QString &password) const {
    QKeychain::WritePasswordJob job{QLatin1String(Service)};
    job.setKey(Key);
    job.setTextData(password);
    return Run(job);
}

PWKeyring::Answer PWKeyring::Remove() const {
    QKeychain::DeletePasswordJob job{QLatin1String(Service)};
    job.setKey(Key);
    const Answer answer = Run(job);
    return answer == Answer::NotFound ? Answer::Done : answer;
}
