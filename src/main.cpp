// Process entry: read the command line, build the application object and the controller, run the loop.
#include "MessageCatalogue.h"
#include "MyHintWindowHelperClass.h"
#include "PWCommandLine.h"
#include "PWKeyring.h"
#include "PWSignInCommand.h"
#include "PortwendBuildInfo.h"
#include "TBRegistryFileStore.h"
#include "TBTerminationSignals.h"
#include "TBTranslateApp.h"
#include "TPortwendMain.h"
#include "TPortwendWindows.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <memory>

namespace {
constexpr int ExitUsage = 2;

// Texts needed before the controller (and its catalogue) exist: the built-in English ones.
QString BuiltInText(const char *key) {
    TBTranslateApp texts({});
    texts.LoadLanguage(QStringLiteral("NoTranslate"), true);
    RegisterDefaultTexts(texts);
    return texts.Translate(QString::fromLatin1(key));
}

QStringList ArgumentsOf(int argc, char **argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// Read-only data lies beside the program file first (a build folder), then in the data folder relative
// to the program (an installed tree, wherever it was moved), then where the build installed it.
QStringList DataFolders() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList folders{
        programFolder,
        QDir::cleanPath(programFolder + QLatin1Char('/') + QLatin1String(PortwendBuild::DataDirFromProgram)),
        QString::fromUtf8(PortwendBuild::DataDir)};
    folders.removeDuplicates();
    return folders;
}

// The mail-port helper: in the private folder relative to the program, beside it (a build folder), or
// where the build installed it. Empty when there is none.
QString BindHelper() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString name = QStringLiteral("/portwend-bind");
    for (const QString &folder :
         {QDir::cleanPath(programFolder + QLatin1Char('/') + QLatin1String(PortwendBuild::HelperDirFromProgram)),
          programFolder, QString::fromUtf8(PortwendBuild::HelperDir)}) {
        if (QFileInfo(folder + name).isExecutable())
            return folder + name;
    }
    return QString();
}

QStringList LanguageFolders() {
    QStringList folders;
    for (const QString &folder : DataFolders())
        folders << folder + QStringLiteral("/Translations");
    return folders;
}

// The tray hint window follows the controller's status text.
void AttachHintWindow(TPortwendMain &controller) {
    TCoolTrayIcon *icon = controller.CoolTrayIcon();
    if (!icon)
        return;
    HintHelper.AttachTrayIcon(icon);
    QObject::connect(&controller, &TPortwendMain::HintTextChanged, &HintHelper, &MyHintWindowHelperClass::SetHintText);
}

std::unique_ptr<QCoreApplication> MakeApplication(int &argc, char **argv, bool headless) {
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("portwend"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(PortwendBuild::FileVersion));
    if (!headless) {
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return app;
}

// The error box needs the application object, so a failure is reported while it still exists.
void ReportFatal(const char *what) {
    std::fprintf(stderr, "portwend: %s\n", what);
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QMessageBox::critical(nullptr, QString(), QString::fromLocal8Bit(what));
}

int RunController(QCoreApplication &app, int argc, char **argv, const PWCommandLine &line, bool headless) {
    PWStartOptions options;
    options.Arguments = ArgumentsOf(argc, argv);
    options.NoTranslate = line.NoTranslate;
    options.Headless = headless;
    options.StoreFile = QFileInfo(line.StoreFile.isEmpty() ? TBRegistryFileStore::DefaultFileName() : line.StoreFile)
                            .absoluteFilePath();
    options.Store = std::make_shared<TBRegistryFileStore>(options.StoreFile);
    options.LanguageFolders = LanguageFolders();
    options.DataFolders = DataFolders();
    options.BindHelper = BindHelper();
    if (!headless)
        options.Keyring = PWKeyring::Desktop();
    TBRegistryStore::SetGlobal(options.Store);
    const std::shared_ptr<PWKeyring> keyring = options.Keyring;

    TBTerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TBTerminationSignals::TerminationRequested, &app, &QCoreApplication::quit);
    TPortwendMain controller(std::move(options));
    AttachHintWindow(controller);
    controller.FormCreate();
    std::unique_ptr<TPortwendWindows> windows;
    if (!headless)
        windows = std::make_unique<TPortwendWindows>(controller, keyring);
    return app.exec();
}

// --sign-in: one profile's sign-in in the terminal; no tray, no relay, no single-instance check, so it
// also runs beside the instance that will use the tokens.
int RunSignIn(int &argc, char **argv, const PWCommandLine &line) {
    auto app = MakeApplication(argc, argv, true);
    PWSignInCommand::Options options;
    options.StoreFile = QFileInfo(line.StoreFile.isEmpty() ? TBRegistryFileStore::DefaultFileName() : line.StoreFile)
                            .absoluteFilePath();
    options.ProfileName = line.SignInProfile;
    options.LanguageFolders = LanguageFolders();
    options.NoTranslate = line.NoTranslate;
    options.Keyring = PWKeyring::Desktop();
    PWSignInCommand command(std::move(options));
    TBTerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TBTerminationSignals::TerminationRequested, &command,
                     &PWSignInCommand::Cancel);
    // Queued: a refusal at Start comes before the loop runs.
    QObject::connect(
        &command, &PWSignInCommand::Done, app.get(), [](int exitCode) { QCoreApplication::exit(exitCode); },
        Qt::QueuedConnection);
    command.Start();
    return app->exec();
}

int Run(int &argc, char **argv, const PWCommandLine &line) {
    const bool headless = line.Headless || !HasDisplay();
    auto app = MakeApplication(argc, argv, headless);
    try {
        return RunController(*app, argc, argv, line, headless);
    } catch (const std::exception &failure) {
        ReportFatal(failure.what());
    } catch (...) {
        ReportFatal("unknown failure");
    }
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    const PWCommandLine line = PWCommandLine::Parse(ArgumentsOf(argc, argv));
    if (!line.Error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(BuiltInText(line.ErrorKey.toLatin1().constData())),
                     qPrintable(line.Error), qPrintable(BuiltInText("CommandLineUsage")));
        return ExitUsage;
    }
    if (line.ShowHelp) {
        std::printf("%s\n", qPrintable(BuiltInText("CommandLineUsage")));
        return 0;
    }
    if (line.ShowVersion) {
        std::printf("portwend %s%s\n", PortwendBuild::FileVersion, PortwendBuild::PreRelease ? " Beta" : "");
        return 0;
    }
    try {
        if (!line.SignInProfile.isEmpty())
            return RunSignIn(argc, argv, line);
        return Run(argc, argv, line);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "portwend: %s\n", failure.what());
    } catch (...) {
        std::fprintf(stderr, "portwend: unknown failure\n");
    }
    // A sign-in that broke off is no sign-in.
    return line.SignInProfile.isEmpty() ? 0 : PWSignInCommand::ExitFailed;
}
