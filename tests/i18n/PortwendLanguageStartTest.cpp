// The real program, headless, choosing its language at start: the start line shows the language's own
// wording and time-stamp format; "-U" keeps the built-in English.
#include "LanguageFileBuilder.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {
using Builder = LanguageFileBuilder;

// Pattern for the default time stamp, six two-digit fields, that begins every start and close line
// while the built-in English is in use.
const QString EnglishStamp = QStringLiteral("\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");

// A copy of the program in a folder of its own, so that its "Translations" beside it holds what the test puts
// there (the program looks beside itself first).
class PortwendLanguageStartTest : public ::testing::Test {
protected:
    // Fails early with a hint if the program has not been built. It then copies the binary into a
    // fresh bin folder so that the Translations folder beside it holds only what a test writes.
    void SetUp() override {
        ASSERT_TRUE(Home.isValid());
        const QString built = BinaryDir() + QStringLiteral("/portwend");
        ASSERT_TRUE(QFile::exists(built)) << "build the program first: " << built.toStdString();
        ASSERT_TRUE(QDir(Home.path()).mkpath(QStringLiteral("bin/Translations")));
        ASSERT_TRUE(QFile::copy(built, Program()));
    }

    QString Program() const { return Home.filePath(QStringLiteral("bin/portwend")); }
    QString Translations() const { return Home.filePath(QStringLiteral("bin/Translations")); }
    // The file passed to the program with --store in place of its usual settings.
    QString Store() const { return Home.filePath(QStringLiteral("portwend.reg")); }

    // Writes the settings as registry-export text. The port goes in as an eight-digit hex dword:
    // for example, port 40000 becomes "9c40" and then "00009c40".
    void WriteStore(const QByteArray &language) {
        QFile file(Store());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A listening port of its own, no version check, and echo services that refuse at once.
        QByteArray text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
                          "\"Port\"=dword:" +
                          QByteArray::number(FreePort(), 16).rightJustified(8, '0') +
                          "\n\"CheckForUpdates\"=dword:00000000\n\"EchoServiceHost\"=\"127.0.0.1:9\"\n"
                          "\"XmlEchoServiceHost\"=\"127.0.0.1:9\"\n";
        // Only a null array leaves the Language entry out; an empty but non-null one would write
        // an empty value.
        if (!language.isNull())
            text += "\"Language\"=\"" + language + "\"\n";
        file.write(text);
    }

    // Listening on port 0 makes the system pick a free port. The probe closes when it goes out of
    // scope, so the port is only known to be free at that moment.
    static quint16 FreePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Runs the program until its start line, then ends it; every line, the start line first and the
    // close line last (status lines may come between).
    QStringList Run(const QString &program, QStringList arguments = {}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The runtime, state and config locations point inside the temporary home, so the
        // program's own files stay out of the user's folders.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home.path());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), Home.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Home.filePath(QStringLiteral("config")));
        process.setProcessEnvironment(environment);
        // The caller's arguments come first, so "-U" precedes --headless and --store.
        process.start(program, arguments << QStringLiteral("--headless") << QStringLiteral("--store") << Store());
        EXPECT_TRUE(process.waitForStarted(10000));
        QStringList lines;
        // The outer loop ends once at least one complete line has arrived, or when 20 s pass with
        // no output. The inner loop drains every complete line, and chopped(1) drops its newline.
        while (lines.isEmpty() && process.waitForReadyRead(20000))
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).chopped(1);
        ::kill(process.processId(), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(20000));
        lines += QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines;
    }

    static void ExpectLines(const QStringList &lines, const QString &stamp, const QString &start,
                            const QString &close) {
        // A failed ASSERT returns only from this helper; the calling test then goes on.
        ASSERT_GE(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
        // The start line must be the stamp, the escaped start text, and a parenthesised version
        // beginning with "v" and digits or dots.
        const QRegularExpression startLine(QStringLiteral("^") + stamp + QLatin1Char(' ') +
                                           QRegularExpression::escape(start) + QStringLiteral(" \\(v[0-9.]+.*\\)$"));
        const QRegularExpression closeLine(QStringLiteral("^") + stamp + QLatin1Char(' ') +
                                           QRegularExpression::escape(close) + QLatin1Char('$'));
        EXPECT_TRUE(startLine.match(lines[0]).hasMatch()) << lines[0].toStdString();
        EXPECT_TRUE(closeLine.match(lines.last()).hasMatch()) << lines.last().toStdString();
    }

    QTemporaryDir Home;
};

Builder Deutsch() {
    // In DateString the quoted words are literal, dd.mm.yyyy gives a four-digit year, and hh:nn
    // shows hours and minutes without seconds. The close key is written in lower case yet still
    // reaches the close line.
    return Builder::Language("Deutsch", {"DateString", "\"Am\" dd.mm.yyyy \"um\" hh:nn", "PortwendLogStart",
                                         "Portwend gestartet", "portwendlogclose", "Portwend beendet"});
}

TEST_F(PortwendLanguageStartTest, TheStartLineShowsTheConfiguredLanguage) {
    ASSERT_TRUE(Deutsch().WriteTo(Translations() + QStringLiteral("/Deutsch.portwendlanguage")));
    WriteStore("Deutsch");
    ExpectLines(Run(Program()), QStringLiteral("Am \\d\\d\\.\\d\\d\\.\\d{4} um \\d\\d:\\d\\d"),
                QStringLiteral("Portwend gestartet"), QStringLiteral("Portwend beendet"));
}

TEST_F(PortwendLanguageStartTest, DashUKeepsTheBuiltInEnglish) {
    ASSERT_TRUE(Deutsch().WriteTo(Translations() + QStringLiteral("/Deutsch.portwendlanguage")));
    ASSERT_TRUE(Builder::Language("NoTranslate", {"PortwendLogStart", "not the built-in text"})
                    .WriteTo(Translations() + QStringLiteral("/zz.portwendlanguage")));
    WriteStore("Deutsch");
    // A file that calls itself "NoTranslate" is taken, as any language would be; its other keys stay English.
    ExpectLines(Run(Program(), {QStringLiteral("-U")}), EnglishStamp, QStringLiteral("not the built-in text"),
                QStringLiteral("Portwend closed"));
    // With the NoTranslate file gone, -U falls back to the built-in English even though the store
    // still names Deutsch.
    QFile::remove(Translations() + QStringLiteral("/zz.portwendlanguage"));
    ExpectLines(Run(Program(), {QStringLiteral("-U")}), EnglishStamp, QStringLiteral("Portwend started"),
                QStringLiteral("Portwend closed"));
}

TEST_F(PortwendLanguageStartTest, AnUnknownOrMissingLanguageFallsBackToEnglish) {
    ASSERT_TRUE(Deutsch().WriteTo(Translations() + QStringLiteral("/Deutsch.portwendlanguage")));
    // "deutsch" differs from the file's language name only in case and still gives English. A null
    // value leaves the Language entry out of the store.
    for (const QByteArray &language : {QByteArray("deutsch"), QByteArray("Klingon"), QByteArray()}) {
        SCOPED_TRACE(language.toStdString());
        WriteStore(language);
        ExpectLines(Run(Program()), EnglishStamp, QStringLiteral("Portwend started"),
                    QStringLiteral("Portwend closed"));
    }
}

// Runs the binary in place against the languages shipped beside it, and is skipped when they were
// not built. German's stamp has a two-digit year, while Swedish's starts with a four-digit year.
TEST_F(PortwendLanguageStartTest, TheShippedLanguagesAreFoundBesideTheBuiltProgram) {
    if (!QFile::exists(BinaryDir() + QStringLiteral("/Translations/German.portwendlanguage")))
        GTEST_SKIP() << "the shipped languages are not built in " << BinaryDir().toStdString();
    WriteStore("German");
    ExpectLines(Run(BinaryDir() + QStringLiteral("/portwend")),
                QStringLiteral("\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d"), QStringLiteral("Portwend gestartet"),
                QStringLiteral("Portwend beendet"));
    WriteStore("Swedish");
    ExpectLines(Run(BinaryDir() + QStringLiteral("/portwend")),
                QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"), QStringLiteral("Portwend startad"),
                QStringLiteral("Portwend avslutad"));
}
} // namespace
