// The translator's tool as a program: compile, dump, template, and the shipped sources.
#include "TestPaths.h"

#include "LanguageSourceReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// ExitCode stays -1 only if the run result is never filled in.
struct ToolRun {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Error;
};

// The tool runs from the build folder with the offscreen Qt platform, so it needs no display. A
// run that does not end within 30 seconds fails the test but still returns whatever output was
// collected.
ToolRun RunTool(const QStringList &arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(BinaryDir() + QStringLiteral("/portwend-lang"), arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Only files ending in .portwendlanguage.txt count, so other files in the folder are ignored.
QStringList ShippedSources(const QString &folder) {
    QStringList paths;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.portwendlanguage.txt")}, QDir::Files))
        paths << folder + QLatin1Char('/') + name;
    return paths;
}

class PortwendLangToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Failing here stops the test with a hint, instead of every tool run failing on its own.
        ASSERT_TRUE(QFile::exists(BinaryDir() + QStringLiteral("/portwend-lang"))) << "build portwend-lang first";
        ASSERT_TRUE(Work.isValid());
    }
    QTemporaryDir Work;
};

TEST_F(PortwendLangToolTest, CompileThenDumpGivesEveryShippedSourceBack) {
    // Both the sources as written and as configured for this build (the site's host filled in).
    QStringList sources = ShippedSources(SourceDir() + QStringLiteral("/translations"));
    // The source tree must hold exactly three languages. The configured copies from the build tree
    // are then added to the same list.
    ASSERT_EQ(sources.size(), 3);
    sources += ShippedSources(BinaryDir() + QStringLiteral("/translations"));
    for (const QString &source : sources) {
        SCOPED_TRACE(source.toStdString());
        // Every source reuses one output path, and each compile overwrites it.
        const QString compiled = Work.filePath(QStringLiteral("out.portwendlanguage"));
        const ToolRun compile = RunTool({QStringLiteral("compile"), source, compiled});
        ASSERT_EQ(compile.ExitCode, 0) << compile.Error.toStdString();
        const ToolRun dump = RunTool({QStringLiteral("dump"), compiled});
        ASSERT_EQ(dump.ExitCode, 0) << dump.Error.toStdString();
        // The dump must equal the source file byte for byte, so each shipped source has to be in
        // the tool's own output form.
        EXPECT_EQ(dump.Out, ReadFile(source));
    }
}

// The template lists every key the program reads, and each configured language must give non-empty
// text for every one of them. Where the template carries a default text, the English file must
// hold exactly that text.
TEST_F(PortwendLangToolTest, EveryShippedLanguageTranslatesEveryKeyOfTheTemplate) {
    const ToolRun templateRun = RunTool({QStringLiteral("template")});
    ASSERT_EQ(templateRun.ExitCode, 0) << templateRun.Error.toStdString();
    const std::optional<LanguageStore> wanted = LanguageSourceReader().Read(templateRun.Out);
    ASSERT_TRUE(wanted);
    const std::optional<LanguageStore> english = LanguageSourceReader().Read(
        ReadFile(BinaryDir() + QStringLiteral("/translations/English.portwendlanguage.txt")));
    ASSERT_TRUE(english);
    for (const QString &source : ShippedSources(BinaryDir() + QStringLiteral("/translations"))) {
        SCOPED_TRACE(source.toStdString());
        const std::optional<LanguageStore> language = LanguageSourceReader().Read(ReadFile(source));
        ASSERT_TRUE(language);
        // The template is read as one level of sections under the root, each holding plain values.
        for (const LanguageEntry &section : wanted->Root().Entries) {
            for (const LanguageEntry &value : section.Entries) {
                SCOPED_TRACE((section.Name() + "/" + value.Name()).toStdString());
                const std::optional<QByteArray> text = language->ReadText(section.Name(), value.Name());
                ASSERT_TRUE(text.has_value());
                EXPECT_FALSE(text->isEmpty());
                if (source.endsWith(QStringLiteral("English.portwendlanguage.txt")) && !value.Value.Bytes.isEmpty()) {
                    EXPECT_EQ(*text, value.Value.Bytes) << "the English file holds the program's own texts";
                }
            }
        }
    }
}

TEST_F(PortwendLangToolTest, TheTemplateStartsWithAnEmptyLanguageName) {
    const ToolRun run = RunTool({QStringLiteral("template")});
    ASSERT_EQ(run.ExitCode, 0);
    // The template leaves the descriptive fields empty for the translator but fills Beta with the
    // program's own text.
    EXPECT_TRUE(run.Out.startsWith("[StaticLanguage]\nLanguageName=\nLocalName=\nAuthor=\nBeta=Beta\n"));
    EXPECT_TRUE(run.Out.contains("\n[Application]\nTitle="));
}

TEST_F(PortwendLangToolTest, FailuresNameTheFileAndTheLine) {
    const QString source = Work.filePath(QStringLiteral("bad.txt"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[StaticLanguage]\nLanguageName=X\nCount:int=many\n");
    file.close();
    const ToolRun compile = RunTool({QStringLiteral("compile"), source, Work.filePath(QStringLiteral("out"))});
    EXPECT_NE(compile.ExitCode, 0);
    EXPECT_TRUE(compile.Error.startsWith((source + QStringLiteral(":3: ")).toUtf8())) << compile.Error.toStdString();
    // A failed compile must leave no partial output behind.
    EXPECT_FALSE(QFile::exists(Work.filePath(QStringLiteral("out")))) << "nothing is written on failure";

    const QString cut = Work.filePath(QStringLiteral("cut.portwendlanguage"));
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
    // A file holding only these few bytes must make the dump fail with an error that starts with
    // the file's path.
    cutFile.write(QByteArray("\x01\x09\x00\x00\x00Static", 11));
    cutFile.close();
    const ToolRun dump = RunTool({QStringLiteral("dump"), cut});
    EXPECT_NE(dump.ExitCode, 0);
    EXPECT_TRUE(dump.Error.startsWith(cut.toUtf8() + ": ")) << dump.Error.toStdString();

    // A missing input file must also fail, with its name followed by a colon in the error.
    const ToolRun missing = RunTool({QStringLiteral("dump"), Work.filePath(QStringLiteral("missing"))});
    EXPECT_NE(missing.ExitCode, 0);
    EXPECT_TRUE(missing.Error.contains("missing: "));

    // An unknown command exits with code 2 and prints the usage text.
    const ToolRun usage = RunTool({QStringLiteral("frobnicate")});
    EXPECT_EQ(usage.ExitCode, 2);
    EXPECT_TRUE(usage.Error.contains("portwend-lang compile SOURCE OUT"));
}
} // namespace
