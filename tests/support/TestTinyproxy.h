/*
 * Each TestTinyproxy owns one tinyproxy process and the temporary folder holding its
 * configuration. The constructor calls Start up to three times until Running holds. Each Start
 * picks a port, writes the configuration, launches the process and polls until the port accepts
 * connections, or kills it and clears Port. A test first checks UnavailableReason, then Running,
 * and points its proxy settings at ListenPort with User and Password. The destructor ends the
 * process if one is left.
 */
#pragma once
// A private tinyproxy instance with basic authentication on a free loopback port, for the proxy path of
// the web requests. Started in the foreground from a generated configuration; stopped on destruction.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

class TestTinyproxy {
public:
    // These are written into the BasicAuth line of the configuration, so clients must send exactly
    // this pair.
    static constexpr const char *User = "alice";
    static constexpr const char *Password = "s3cret-pw";

    // Empty when tinyproxy can be run here; otherwise why not (the test then skips).
    static QString UnavailableReason() {
        return QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty()
                   ? QStringLiteral("tinyproxy is not installed (make deps)")
                   : QString();
    }

    TestTinyproxy() {
        // FreePort only finds a port that is free at that moment, and another program may take it
        // before tinyproxy binds it. A failed Start clears Process and Port, so Running is false
        // and the next attempt picks a new port. After three failures the object stays not
        // running.
        for (int attempt = 0; attempt < 3 && !Running(); ++attempt)
            Start();
    }
    ~TestTinyproxy() {
        if (Process) {
            Process->terminate();
            // SIGTERM first, then a kill after three seconds if the process has not ended, so a
            // stuck proxy cannot hang the destructor.
            if (!Process->waitForFinished(3000))
                Process->kill();
            Process->waitForFinished(3000);
        }
    }

    // Port is zeroed whenever Start gives up, so a process that has not yet been seen accepting
    // connections never counts as running.
    bool Running() const { return Process && Process->state() == QProcess::Running && Port > 0; }
    quint16 ListenPort() const { return Port; }

private:
    // Binding with port zero, because the address is value-initialised, lets the kernel choose a
    // free loopback port. getsockname then reads that choice back. The socket is closed before
    // tinyproxy binds the port.
    static quint16 FreePort() {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
        ::close(probe);
        return ntohs(address.sin_port);
    }

    static bool Accepting(quint16 port) {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A successful connect means tinyproxy is listening on the port. A refused connect means
        // it is not listening yet.
        const bool ok = ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(probe);
        return ok;
    }

    void Start() {
        Port = FreePort();
        const QString config = Folder.filePath(QStringLiteral("tinyproxy.conf"));
        QFile file(config);
        // If the file cannot be written, Process stays unset, so Running stays false and the
        // constructor tries again.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nAllow 127.0.0.1\n"
                                  "BasicAuth %2 %3\nDisableViaHeader Yes\nXTinyproxy Yes\nLogLevel Critical\n")
                       .arg(Port)
                       .arg(QLatin1String(User), QLatin1String(Password))
                       .toUtf8());
        file.close();
        Process = std::make_unique<QProcess>();
        // tinyproxy's error output reaches the test log, and its standard output is thrown away.
        Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process->setStandardOutputFile(QProcess::nullDevice());
        Process->start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config});
        Process->waitForStarted(5000);
        // Up to 100 waits of 50 ms give about five seconds. waitForFinished works as a pause that
        // also stops the loop at once if tinyproxy exits, for example because the port has just
        // been taken.
        for (int i = 0; i < 100 && Process->state() != QProcess::NotRunning; ++i) {
            if (Accepting(Port))
                return;
            Process->waitForFinished(50);
        }
        Process->kill();
        Process->waitForFinished(3000);
        Process.reset();
        Port = 0;
    }

    QTemporaryDir Folder;
    std::unique_ptr<QProcess> Process;
    quint16 Port = 0;
};
