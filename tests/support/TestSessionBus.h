#pragma once
// A D-Bus session bus of the test's own (dbus-daemon), optionally with a real Secret Service on it
// (gnome-keyring-daemon with a fresh login keyring, unlocked). Everything lives in a temporary home.
// The bus starts no service on demand: only what the test runs is there.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

class TestSessionBus {
public:
    TestSessionBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        const QString config = Home.path() + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   Home.path().toUtf8() +
                   "</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                   "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        Daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")});
        if (Daemon.waitForStarted() && Daemon.waitForReadyRead(5000))
            Address = QString::fromLatin1(Daemon.readLine()).trimmed();
    }
    ~TestSessionBus() {
        for (QProcess *process : {&Keyring, &Daemon}) {
            process->kill();
            process->waitForFinished();
        }
    }
    TestSessionBus(const TestSessionBus &) = delete;
    TestSessionBus &operator=(const TestSessionBus &) = delete;

    // The environment of a program on this bus, with the temporary home.
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Address);
        environment.insert(QStringLiteral("HOME"), Home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), Home.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home.path());
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        return environment;
    }

    // Starts the keyring daemon; empty when it runs, otherwise why not.
    QString StartSecretService() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (daemon.isEmpty())
            return QStringLiteral("gnome-keyring-daemon (package gnome-keyring) is missing");
        Keyring.setProcessEnvironment(Environment());
        Keyring.start(daemon, {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                               QStringLiteral("--unlock")});
        if (!Keyring.waitForStarted())
            return QStringLiteral("gnome-keyring-daemon did not start");
        Keyring.write("test-login-password");
        Keyring.waitForBytesWritten(5000); // no event loop runs here to write it later
        Keyring.closeWriteChannel();
        // Up once it owns its name on the bus.
        const QString busctl = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QProcess ask;
            ask.setProcessEnvironment(Environment());
            ask.setProcessChannelMode(QProcess::MergedChannels);
            ask.start(busctl, {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                               QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                               QStringLiteral("string:org.freedesktop.secrets")});
            ask.waitForFinished();
            LastAnswer = ask.readAll();
            if (LastAnswer.contains("boolean true"))
                return QString();
            QThread::msleep(50);
        }
        return QStringLiteral("gnome-keyring-daemon did not come onto the bus (state %1, exit %2): ")
                   .arg(int(Keyring.state()))
                   .arg(Keyring.exitCode()) +
               QString::fromLocal8Bit(Keyring.readAllStandardError() + Keyring.readAllStandardOutput() + LastAnswer);
    }

    QTemporaryDir Home;
    QProcess Daemon, Keyring;
    QString Address; // empty when no bus could be started
    QByteArray LastAnswer;
};
