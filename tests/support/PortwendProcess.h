#pragma once
// The real program, headless, with its own settings file, state and runtime folders.
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

class PortwendProcessTest : public ::testing::Test {
protected:
    QTemporaryDir Home;

    QString StorePath() const { return Home.path() + QStringLiteral("/portwend.reg"); }

    // A number as the settings file writes a DWORD value.
    static QByteArray Dword(quint32 value) { return "dword:" + QByteArray::number(value, 16).rightJustified(8, '0'); }

    // Whether a tool a test needs is installed and works: the command ends well within 10 s.
    static bool Runs(const QString &program, const QStringList &arguments) {
        QProcess probe;
        probe.start(program, arguments);
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }

    // A test authority and its server certificates in Home, and the program (started after this) trusting
    // that authority alone, the standard OpenSSL way. ForgetTestAuthority undoes the trust.
    void TrustTestAuthority() {
        QProcess make;
        make.setWorkingDirectory(Home.path());
        make.start(QStringLiteral("sh"), {QStringLiteral(PORTWEND_SOURCE_DIR "/tests/data/tls/make_certificates.sh")});
        ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << make.readAllStandardError().toStdString();
        QDir(Home.path()).mkdir(QStringLiteral("nothing"));
        qputenv("SSL_CERT_FILE", QFile::encodeName(Home.path() + QStringLiteral("/ca.pem")));
        qputenv("SSL_CERT_DIR", QFile::encodeName(Home.path() + QStringLiteral("/nothing")));
    }

    static void ForgetTestAuthority() {
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
    }

    // The machine's first IPv4 address that the detector counts (not loopback, not link-local), or "".
    static QString MachineAddress() {
        for (const QNetworkInterface &link : QNetworkInterface::allInterfaces()) {
            if (!(link.flags() & QNetworkInterface::IsUp) || !(link.flags() & QNetworkInterface::IsRunning))
                continue;
            for (const QNetworkAddressEntry &entry : link.addressEntries()) {
                const QHostAddress address = entry.ip();
                if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() &&
                    !address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16))
                    return address.toString();
            }
        }
        return QString();
    }

    static quint16 FreePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Settings that keep a test to itself: a free listening port, no version check, and echo services
    // that answer at once with a refusal (port 9 on loopback), unless the test says otherwise.
    QByteArray QuietValues(quint16 listenPort = FreePort()) const {
        return QByteArray("\"Port\"=dword:") + QByteArray::number(listenPort, 16).rightJustified(8, '0') +
               "\n\"CheckForUpdates\"=dword:00000000\n\"EchoServiceHost\"=\"127.0.0.1:9\"\n"
               "\"XmlEchoServiceHost\"=\"127.0.0.1:9\"\n";
    }

    // values: lines of the program key; extra: further sections, each with its header.
    void WriteStore(const QByteArray &values, const QByteArray &extra = {}) {
        QFile file(StorePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n" +
                   values + "\n" + extra);
    }

    // program: the built one unless given (an installed copy).
    std::unique_ptr<QProcess> Start(QStringList arguments = {}, const QString &program = {}) {
        if (!QFile::exists(StorePath()))
            WriteStore(QuietValues());
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home.path());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), Home.path() + QStringLiteral("/state"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Home.path() + QStringLiteral("/config"));
        process->setProcessEnvironment(environment);
        arguments << QStringLiteral("--headless") << QStringLiteral("--store") << StorePath();
        process->start(program.isEmpty() ? BinaryDir() + QStringLiteral("/portwend") : program, arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // Reads lines until count have arrived or timeoutMs passes without output.
    static QStringList WaitForLines(QProcess &process, int count, int timeoutMs = 10000) {
        QStringList lines;
        while (lines.size() < count && (process.canReadLine() || process.waitForReadyRead(timeoutMs)))
            while (process.canReadLine() && lines.size() < count)
                lines << QString::fromUtf8(process.readLine()).chopped(1);
        return lines;
    }

    // Reads lines until one ends with text; all lines read, the matching one last.
    static QStringList WaitForLineEnding(QProcess &process, const QString &text, int timeoutMs = 15000) {
        return WaitForLineMatching(process, QRegularExpression(QRegularExpression::escape(text) + QLatin1Char('$')),
                                   timeoutMs);
    }

    // Reads lines until one matches pattern; all lines read, the matching one last.
    static QStringList WaitForLineMatching(QProcess &process, const QRegularExpression &pattern,
                                           int timeoutMs = 15000) {
        QStringList lines;
        while (lines.isEmpty() || !pattern.match(lines.last()).hasMatch()) {
            const QStringList next = WaitForLines(process, 1, timeoutMs);
            if (next.isEmpty())
                break;
            lines << next;
        }
        return lines;
    }

    static void Terminate(QProcess &process) {
        ::kill(process.processId(), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }

    // The text of each line after its time stamp.
    static QStringList Texts(const QStringList &lines) {
        QStringList texts;
        for (const QString &line : lines)
            texts << line.mid(QStringLiteral("yy-mm-dd hh:mm:ss ").size());
        return texts;
    }
};
