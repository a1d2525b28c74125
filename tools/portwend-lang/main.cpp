// portwend-lang: compile a language text source, dump a language file as text, print a template.
#include "LangToolTexts.h"
#include "LanguageFileWriter.h"
#include "LanguageSourceReader.h"
#include "LanguageSourceWriter.h"
#include "LanguageTemplate.h"
#include "OpenLanguageFile.h"
#include "TemplateForms.h"

#include <QApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {
// Exit code 1 is for file and format errors, 2 for a wrong command line.
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// Prints "where: message" to stderr and returns the failure code, so callers can return its result
// directly.
int Report(const QString &where, const char *key) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(where), qPrintable(LangToolText(key)));
    return ExitFailure;
}

void Print(const QByteArray &bytes) {
    // fwrite copies the bytes unchanged, so a '%' or a NUL in the text is printed in full.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int Compile(const QString &sourcePath, const QString &outPath) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return Report(sourcePath, "CannotRead");
    LanguageSourceReader reader;
    const std::optional<LanguageStore> store = reader.Read(source.readAll());
    if (!store) {
        // Source errors use the "path:line: message" form, with the line number taken from the
        // reader.
        std::fprintf(stderr, "%s:%d: %s\n", qPrintable(sourcePath), reader.ErrorLine(), qPrintable(reader.ErrorText()));
        return ExitFailure;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit. A failed step
    // leaves an existing output file as it was.
    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(WriteLanguageFile(*store)) < 0 || !out.commit())
        return Report(outPath, "CannotWrite");
    return 0;
}

int Dump(const QString &path) {
    // Checking existence first reports a missing file as CannotRead instead of NotLanguageFile.
    if (!QFile::exists(path))
        return Report(path, "CannotRead");
    const std::optional<LanguageStore> store = OpenLanguageFile(path);
    if (!store)
        return Report(path, "NotLanguageFile");
    Print(WriteLanguageSource(*store));
    return 0;
}

// argc is taken by reference because QApplication's constructor needs an int&.
int Template(int &argc, char **argv) {
    // The forms are widgets; a translator may run this without a display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The forms are temporaries of this statement, so they are destroyed before app, while
    // QApplication still exists.
    Print(WriteLanguageSource(BuildLanguageTemplate(CreateTemplateForms())));
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    // Argument counts must match exactly. A known command with a wrong count falls through to the
    // usage text and exit code 2.
    if (command == "compile" && argc == 4)
        return Compile(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (command == "dump" && argc == 3)
        return Dump(QString::fromLocal8Bit(argv[2]));
    if (command == "template" && argc == 2)
        return Template(argc, argv);
    if (command == "--help" || command == "-h") {
        std::printf("%s\n", qPrintable(LangToolText("Usage")));
        return 0;
    }
    // Only an unrecognised command gets the extra "unknown command" line. An empty command or a
    // wrong count prints just the usage.
    if (!command.isEmpty() && command != "compile" && command != "dump" && command != "template")
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(LangToolText("UnknownCommand")));
    std::fprintf(stderr, "%s\n", qPrintable(LangToolText("Usage")));
    return ExitUsage;
}
