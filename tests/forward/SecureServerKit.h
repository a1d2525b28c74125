#pragma once
// Real SMTP servers that want TLS (aiosmtpd with STARTTLS or with TLS from the first byte), certificates
// from a test authority, and the authority trusted the standard OpenSSL way (SSL_CERT_FILE) for the
// whole test process.
#include "RelayTestKit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace SecureServerKit {
inline const char *CertificateScript = PORTWEND_SOURCE_DIR "/tests/data/tls/make_certificates.sh";
inline const char *ServerScript = PORTWEND_SOURCE_DIR "/tests/data/tls/smtp_server.py";

inline bool Runs(const QString &program, const QStringList &arguments) {
    QProcess probe;
    probe.start(program, arguments);
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// A real SMTP server on 127.0.0.1 with the named certificate (good, wrongname, expired); mode is
// starttls or tls. Stopped when destroyed.
class SmtpServer {
public:
    SmtpServer(const QString &folder, const QString &mode, const QString &certificate)
        : Mailbox(folder + "/mailbox-" + mode + "-" + certificate) {
        QFile::remove(Mailbox);
        QFile::remove(Mailbox + ".quit");
        Process.start("/usr/bin/python3",
                      {ServerScript, mode, folder + "/" + certificate + ".pem",
                       folder + (certificate == "wrongname" ? "/other.key" : "/server.key"), Mailbox});
        if (Process.waitForReadyRead(15000))
            Port = uint16_t(Process.readLine().trimmed().toUInt());
    }
    ~SmtpServer() {
        Process.closeWriteChannel();
        if (!Process.waitForFinished(5000))
            Process.kill();
        Process.waitForFinished(5000);
    }
    QByteArray Received() const {
        QFile file(Mailbox);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The QUIT commands the server was given, a line each ("QUIT tls: 1").
    QByteArray Quits() const {
        QFile file(Mailbox + ".quit");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QProcess Process;
    QString Mailbox;
    uint16_t Port = 0;
};

// A server that greets and answers EHLO without STARTTLS, and keeps what it is sent.
inline RelayTestKit::TestServer::Behaviour ServerWithoutStartTls(std::shared_ptr<std::string> received) {
    using namespace RelayTestKit;
    using namespace std::chrono_literals;
    return [received](Fd &connection) {
        SendAll(connection.Get(), "220 plain.test ESMTP\r\n");
        *received = ReadExactly(connection.Get(), std::string("EHLO [127.0.0.1]\r\n").size(), 10s);
        SendAll(connection.Get(), "250-plain.test\r\n250-AUTH PLAIN\r\n250 SIZE 1000000\r\n");
        bool eof = false;
        *received += ReadAll(connection.Get(), eof, 10s);
    };
}

// Skips every test of the suite, with the reason, when a tool is missing.
class Fixture : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Runs("openssl", {"version"}))
            Unavailable = "openssl is not installed";
        else if (!Runs("/usr/bin/python3", {"-c", "import aiosmtpd"}))
            Unavailable = "python3-aiosmtpd is not installed (make deps)";
        else if (!Runs("swaks", {"--version"}))
            Unavailable = "swaks is not installed (make deps)";
        if (!Unavailable.isEmpty())
            return;
        Folder = new QTemporaryDir;
        QProcess make;
        make.setWorkingDirectory(Folder->path());
        make.start("sh", {CertificateScript});
        if (!make.waitForFinished(60000) || make.exitCode() != 0)
            Unavailable = "the test certificates could not be made: " + QString::fromUtf8(make.readAllStandardError());
        QDir(Folder->path()).mkdir("nothing");
        // Only the test authority is trusted, whatever the system's store holds.
        qputenv("SSL_CERT_FILE", QFile::encodeName(Folder->path() + "/ca.pem"));
        qputenv("SSL_CERT_DIR", QFile::encodeName(Folder->path() + "/nothing"));
    }
    static void TearDownTestSuite() {
        delete Folder;
        Folder = nullptr;
    }
    void SetUp() override {
        if (!Unavailable.isEmpty())
            GTEST_SKIP() << Unavailable.toStdString();
    }

    static QString Path() { return Folder->path(); }

    static inline QTemporaryDir *Folder = nullptr;
    static inline QString Unavailable;
};
} // namespace SecureServerKit
