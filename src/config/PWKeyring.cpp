#include "PWKeyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <qt6keychain/keychain.h>

namespace {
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

PWKeyring::Answer AnswerOf(const QKeychain::Job &job) {
    switch (job.error()) {
    case QKeychain::NoError:
        return PWKeyring::Answer::Done;
    case QKeychain::EntryNotFound:
        return PWKeyring::Answer::NotFound;
    default:
        return PWKeyring::Answer::Unavailable;
    }
}

// The job lives on the heap and deletes itself after it finished, whoever asked for it: an answer that
// comes after the asker has gone finds a live job and no reply to run.
void Run(QKeychain::Job *job, const QString &key, QObject *context, PWKeyring::Reply reply,
         std::function<QString(QKeychain::Job &)> result = {}) {
    job->setKey(key);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    if (!KeyringOnBus()) {
        delete job;
        if (reply)
            reply(PWKeyring::Answer::Unavailable, QString());
        return;
    }
    QObject::connect(job, &QKeychain::Job::finished, context ? context : job,
                     [reply = std::move(reply), result = std::move(result)](QKeychain::Job *finished) {
                         if (reply)
                             reply(AnswerOf(*finished), result ? result(*finished) : QString());
                     });
    job->start();
}

class DesktopKeyring final : public PWKeyring {
public:
    void Read(const QString &key, QObject *context, Reply reply) override {
        Run(new QKeychain::ReadPasswordJob(QLatin1String(Service)), key, context, std::move(reply),
            [](QKeychain::Job &job) { return static_cast<QKeychain::ReadPasswordJob &>(job).textData(); });
    }
    void Write(const QString &key, const QString &password, QObject *context, Reply reply) override {
        auto *job = new QKeychain::WritePasswordJob(QLatin1String(Service));
        job->setTextData(password);
        Run(job, key, context, std::move(reply));
    }
    void Remove(const QString &key, QObject *context, Reply reply) override {
        Run(new QKeychain::DeletePasswordJob(QLatin1String(Service)), key, context,
            [reply = std::move(reply)](Answer answer, const QString &) {
                if (reply)
                    reply(answer == Answer::NotFound ? Answer::Done : answer, QString());
            });
    }
};
} // namespace

std::shared_ptr<PWKeyring> PWKeyring::Desktop() {
    return std::make_shared<DesktopKeyring>();
}
