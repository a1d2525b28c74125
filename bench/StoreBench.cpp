// storebench: the settings store at scale, as the program uses it. Prints one JSON line:
// a save sequence of `--save` profiles (time, file replacements) and the opening and profile load of a
// file with `--load` profiles (time).
#include "MessageCatalogue.h"
#include "PWIPNumbers.h"
#include "PWPortForward.h"
#include "PWSettings.h"
#include "TBRegistry.h"
#include "TBRegistryFileStore.h"
#include "TBTranslateApp.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void Fill(PWPortForward &profiles, int count) {
    for (int index = 0; index < count; ++index) {
        auto profile = std::make_unique<PWPortForwardItem>();
        profile->Name = QStringLiteral("Network %1").arg(index);
        profile->Server = QStringLiteral("smtp%1.example").arg(index);
        profile->IP = QStringLiteral("10.%1.%2.0").arg(index / 256 % 256).arg(index % 256);
        profiles.Add(std::move(profile));
    }
    profiles.DefaultProfile.Server = QStringLiteral("smtp.example");
}

// One confirmed settings dialog: settings, ignore list and profile list in one sequence.
bool SaveAll(TBRegistryStore &store, const PWSettings &settings, PWIPNumbers &detector, const PWPortForward &profiles) {
    // The ignore list is written through the registry the sequence hands in, while the profile
    // list opens a registry of its own with full access on the same store.
    return SaveSettingsSequence(
        settings, store, [&](TBRegistry &registry) { detector.SaveIgnoreList(registry); },
        [&] {
            TBRegistry registry(KEY_ALL_ACCESS, store);
            profiles.Save(registry);
        });
}

// Returns the number after the first match; the loop stops one short of the end, so a trailing
// name with no value gives the fallback, and atoi turns text that is not a number into 0.
int Number(int argc, char **argv, const char *name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}
} // namespace

int main(int argc, char **argv) {
    const int saved = Number(argc, argv, "--save", 300);
    const int loaded = Number(argc, argv, "--load", 10000);
    // The catalogue is installed as TranslateApp before any settings code runs and is reset to
    // null before main returns, while it still exists.
    TBTranslateApp catalogue({});
    catalogue.LoadLanguage(QStringLiteral("English"), true);
    RegisterDefaultTexts(catalogue);
    TranslateApp = &catalogue;
    QTemporaryDir folder;
    PWSettings settings;
    PWIPNumbers detector{QString()};
    detector.IgnoreList = {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")};

    // Both files live in the temporary folder, which is removed when folder goes out of scope at
    // the end of main.
    const QString savePath = folder.path() + QStringLiteral("/save.reg");
    PWPortForward toSave(nullptr);
    Fill(toSave, saved);
    TBRegistryFileStore saveStore(savePath);
    QElapsedTimer timer;
    timer.start();
    const bool ok = SaveAll(saveStore, settings, detector, toSave);
    // Nanoseconds to milliseconds, keeping fractions for the one-decimal output.
    const double saveMs = double(timer.nsecsElapsed()) / 1e6;
    const int saveReplacements = saveStore.CommitCount();

    const QString loadPath = folder.path() + QStringLiteral("/load.reg");
    {
        PWPortForward many(nullptr);
        Fill(many, loaded);
        TBRegistryFileStore store(loadPath);
        SaveAll(store, settings, detector, many);
    }
    // The timed part includes constructing the store, which is the opening of the file, then the
    // settings read and the profile load.
    timer.restart();
    TBRegistryFileStore loadStore(loadPath);
    PWSettings loadedSettings;
    TBRegistry reader(KEY_READ, loadStore);
    ReadSettingsAtStartup(loadedSettings, reader);
    // The settings reader is closed before a second reader opens the profiles on the same store.
    reader.CloseKey();
    PWPortForward back(nullptr);
    TBRegistry profileReader(KEY_READ, loadStore);
    back.Load(profileReader);
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;

    std::printf("{\"saved_profiles\": %d, \"save_ok\": %s, \"save_ms\": %.1f, \"save_file_replacements\": %d, "
                "\"loaded_profiles\": %d, \"load_ms\": %.1f}\n",
                saved, ok ? "true" : "false", saveMs, saveReplacements, back.Count(), loadMs);
    TranslateApp = nullptr;
    return 0;
}
