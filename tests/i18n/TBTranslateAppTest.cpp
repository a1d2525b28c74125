/*
 * Tests the translation catalogue over temporary folders of language files built with
 * LanguageFileBuilder. It covers how files are listed, how a language name is matched when
 * loading, the fallback to an empty English store, how keys resolve, how defaults are filled in,
 * and reads from other threads while languages switch. Each test writes files into the fixture's
 * folder (or a second temporary folder), builds a TBTranslateApp over an ordered list of folders,
 * then checks listing, loading and lookups. Store() returns the published store, and the
 * AddDefault test shows an earlier store stays unchanged after later defaults.
 */
#include "TBTranslateApp.h"

#include "LanguageFileBuilder.h"
#include "MessageCatalogue.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
using Builder = LanguageFileBuilder;

// Each test gets its own fresh temporary folder, which is removed with the fixture.
class TBTranslateAppTest : public ::testing::Test {
protected:
    // Asserting here stops the test before any file is written into a folder that could not be
    // made.
    void SetUp() override { ASSERT_TRUE(Folder.isValid()); }

    // An ASSERT failure inside this helper only returns from the helper; the calling test goes on,
    // already marked failed.
    void Write(const QString &fileName, const Builder &file, const QTemporaryDir &dir) {
        ASSERT_TRUE(file.WriteTo(dir.filePath(fileName)));
    }
    // Writes into the fixture's own folder; the three-argument form writes into another folder.
    void Write(const QString &fileName, const Builder &file) { Write(fileName, file, Folder); }

    QTemporaryDir Folder;
};

// With no language loaded there is no store: Translate gives empty text, AddDefault returns false
// and adds nothing, and Store() is null.
TEST_F(TBTranslateAppTest, AFreshCatalogueHasNoStore) {
    TBTranslateApp catalogue({Folder.path()});
    EXPECT_EQ(catalogue.CurrentLanguage(), QString());
    EXPECT_EQ(catalogue.Translate("Error"), QString());
    EXPECT_FALSE(catalogue.AddDefault("Error", "Error"));
    EXPECT_EQ(catalogue.Translate("Error"), QString());
    EXPECT_EQ(catalogue.Store(), nullptr);
}

// Expected: names in file-name order (".hidden" sorts before "a"), duplicates kept, and files with
// an empty name, only a root key, trailing bytes that fail to parse, the wrong extension, or that
// are not regular files all left out.
TEST_F(TBTranslateAppTest, ListsEveryLanguageFileWithANameInFileNameOrder) {
    Write("b.portwendlanguage", Builder::Language("German").Str("LocalName", "Deutsch"));
    Write("a.portwendlanguage", Builder::Language("Swedish"));
    Write("c.portwendlanguage", Builder::Language("German").Str("LocalName", "Deutsch (2)"));
    Write("d.portwendlanguage", Builder::Language(""));                                      // no name: not a language
    Write("e.portwendlanguage", Builder().Key(""));                                          // only a root key
    Write("f.portwendlanguage", Builder::Language("Cut").Append(QByteArray("\x00\x05", 2))); // rejected
    Write("g.txt", Builder::Language("NotALanguageFile"));
    Write(".hidden.portwendlanguage", Builder::Language("Hidden"));
    // A FIFO carrying the language extension must be skipped; opening it for reading would wait
    // for a writer. mkfifo is checked so the test cannot pass without the FIFO.
    ASSERT_EQ(mkfifo(Folder.filePath("fifo.portwendlanguage").toLocal8Bit().constData(), 0600), 0);
    TBTranslateApp catalogue({Folder.path()});
    // ListLanguages replaces names ("stale" disappears) but appends to localNames ("kept" stays
    // first), adding an empty local name for files without LocalName.
    QStringList names = {"stale"};
    QStringList localNames = {"kept"};
    ASSERT_TRUE(catalogue.ListLanguages(names, &localNames));
    EXPECT_EQ(names, QStringList({"Hidden", "Swedish", "German", "German"}));
    EXPECT_EQ(localNames, QStringList({"kept", "", "", "Deutsch", "Deutsch (2)"}));
}

// Three cases: an existing empty folder, a path that does not exist, and an empty path. Loading
// without fallback fails and leaves no language; with fallback it succeeds as English over a store
// whose root has no entries.
TEST_F(TBTranslateAppTest, AnEmptyOrMissingFolderListsNothingAndFallsBackToEnglish) {
    for (const QString &folder : {Folder.path(), Folder.filePath("missing"), QString()}) {
        SCOPED_TRACE(folder.toStdString());
        TBTranslateApp catalogue({folder});
        QStringList names;
        EXPECT_FALSE(catalogue.ListLanguages(names));
        EXPECT_EQ(catalogue.TranslatorCredits(), QString());
        EXPECT_FALSE(catalogue.LoadLanguage("German", false));
        EXPECT_EQ(catalogue.CurrentLanguage(), QString());
        EXPECT_TRUE(catalogue.LoadLanguage("German", true));
        EXPECT_EQ(catalogue.CurrentLanguage(), QStringLiteral("English"));
        ASSERT_NE(catalogue.Store(), nullptr);
        EXPECT_TRUE(catalogue.Store()->Root().Entries.empty());
    }
}

// What a catalogue over an unreadable folder does, as an exit code: 0 when it lists nothing and falls back
// to an empty English store, 1 otherwise.
int UnreadableFolderOutcome(const QString &folder) {
    TBTranslateApp catalogue({folder});
    QStringList names;
    const bool listed = catalogue.ListLanguages(names);
    const bool loaded = catalogue.LoadLanguage("German", true);
    // Translate must also be empty, so nothing from the German file in the folder was read.
    return !listed && loaded && catalogue.CurrentLanguage() == QStringLiteral("English") &&
                   catalogue.Translate("Error").isEmpty()
               ? 0
               : 1;
}

// Dropping read and search rights makes the German file unreachable; listing must fail and the
// fallback must still give English.
TEST_F(TBTranslateAppTest, AFolderWithoutReadAccessFallsBackToEnglish) {
    Write("a.portwendlanguage", Builder::Language("German", {"Error", "Fehler"}));
    if (geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(Folder.path(), QFileDevice::WriteOwner));
        const int outcome = UnreadableFolderOutcome(Folder.path());
        // Rights are restored before the expectation so QTemporaryDir can still remove the folder.
        QFile::setPermissions(Folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(outcome, 0);
        return;
    }
    // Root reads every folder: look at the root-only folder as an unprivileged user instead.
    constexpr uid_t Nobody = 65534;
    // The folder stays readable by its owner only, and other users get no rights on it.
    ASSERT_TRUE(QFile::setPermissions(Folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // The identity change happens in a child process, because setuid cannot be undone in the test
    // process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(setgid(Nobody) == 0 && setuid(Nobody) == 0 ? UnreadableFolderOutcome(Folder.path()) : 2);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Write access is restored before any assertion can return, so the folder can be removed.
    QFile::setPermissions(Folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Names are compared exactly: a different case or a trailing space does not match. Of the two
// German files, "a" comes first in listing order and wins. A non-ASCII name matches when asked for
// as the same text.
TEST_F(TBTranslateAppTest, LoadingMatchesTheLanguageNameByteForByte) {
    Write("a.portwendlanguage", Builder::Language("German", {"Error", "Fehler (a)"}));
    Write("b.portwendlanguage", Builder::Language("German", {"Error", "Fehler (b)"}));
    Write("c.portwendlanguage", Builder::Language("Gr\xC3\xBC\xC3\x9F"
                                                  "e",
                                                  {"Error", "Umlaut"}));
    struct Row {
        QString Asked;
        bool Loads;
        QString Error;
    };
    const std::vector<Row> rows = {
        {"German", true, "Fehler (a)"}, // the first in listing order wins
        {"german", false, ""},
        {"German ", false, ""},
        {QString::fromUtf8("Grüße"), true, "Umlaut"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Asked.toStdString());
        TBTranslateApp catalogue({Folder.path()});
        EXPECT_EQ(catalogue.LoadLanguage(row.Asked, false), row.Loads);
        // On success CurrentLanguage reports the name as asked; on failure it stays empty, since
        // nothing was installed before.
        EXPECT_EQ(catalogue.CurrentLanguage(), row.Loads ? row.Asked : QString());
        EXPECT_EQ(catalogue.Translate("Error"), row.Error);
    }
}

// No English file exists and fallback is off, so the second load fails and German stays installed.
TEST_F(TBTranslateAppTest, AFailedLoadKeepsTheInstalledLanguage) {
    Write("a.portwendlanguage", Builder::Language("German", {"Error", "Fehler"}));
    TBTranslateApp catalogue({Folder.path()});
    ASSERT_TRUE(catalogue.LoadLanguage("German", false));
    EXPECT_FALSE(catalogue.LoadLanguage("English", false));
    EXPECT_EQ(catalogue.CurrentLanguage(), QStringLiteral("German"));
    EXPECT_EQ(catalogue.Translate("Error"), QStringLiteral("Fehler"));
}

// Folders are searched in the given order. A file name seen in an earlier folder hides the same
// name later, so "German" is listed once and loads from the first folder, while Swedish exists
// only in the second and is still found.
TEST_F(TBTranslateAppTest, EarlierFoldersComeFirstAndHideTheSameFileNameLater) {
    QTemporaryDir installed;
    ASSERT_TRUE(installed.isValid());
    Write("German.portwendlanguage", Builder::Language("German", {"Error", "beside the program"}));
    Write("German.portwendlanguage", Builder::Language("German", {"Error", "installed"}), installed);
    Write("Swedish.portwendlanguage", Builder::Language("Swedish", {"Error", "Fel"}), installed);
    TBTranslateApp catalogue({Folder.path(), installed.path()});
    QStringList names;
    ASSERT_TRUE(catalogue.ListLanguages(names));
    EXPECT_EQ(names, QStringList({"German", "Swedish"}));
    ASSERT_TRUE(catalogue.LoadLanguage("German", false));
    EXPECT_EQ(catalogue.Translate("Error"), QStringLiteral("beside the program"));
    ASSERT_TRUE(catalogue.LoadLanguage("Swedish", false));
    EXPECT_EQ(catalogue.Translate("Error"), QStringLiteral("Fel"));
}

// The text decoded before the broken sequence is kept. Unlike DecodeUtf8Strict, which keeps zero
// bytes, Translate gives only the part before the zero. An integer becomes decimal text, key
// lookup ignores case, and an empty value, an unknown type and a missing key all give empty text.
TEST_F(TBTranslateAppTest, TranslateDecodesStrictlyAndReadsOtherTypesAsText) {
    Write("a.portwendlanguage", Builder::Language("German")
                                    .Str("Cut", "Gr\xC3\xBC\xC3"
                                                "Xe")
                                    .Str("Zero", QByteArray("vor\0nach", 8))
                                    .Int("Number", 12)
                                    .Str("error", "Fehler")
                                    .Str("Empty", "")
                                    .Raw("Unknown", 0, {}));
    TBTranslateApp catalogue({Folder.path()});
    ASSERT_TRUE(catalogue.LoadLanguage("German", false));
    EXPECT_EQ(catalogue.Translate("Cut"), QString::fromUtf8("Grü"));
    EXPECT_EQ(catalogue.Translate("Zero"), QStringLiteral("vor"));
    EXPECT_EQ(catalogue.Translate("Number"), QStringLiteral("12"));
    EXPECT_EQ(catalogue.Translate("ERROR"), QStringLiteral("Fehler"));
    EXPECT_EQ(catalogue.Translate("Empty"), QString());
    EXPECT_EQ(catalogue.Translate("Unknown"), QString());
    EXPECT_EQ(catalogue.Translate("Missing"), QString());
}

// TranslateNarrow hands out references into four rotating buffers, encoded in the local 8-bit
// encoding.
TEST_F(TBTranslateAppTest, TranslateNarrowKeepsFourResultsAlive) {
    Write("a.portwendlanguage",
          Builder::Language("German", {"K1", "eins", "K2", "zwei", "K3", "drei", "K4", "vier", "K5", "fünf"}));
    TBTranslateApp catalogue({Folder.path()});
    ASSERT_TRUE(catalogue.LoadLanguage("German", false));
    const QByteArray &first = catalogue.TranslateNarrow("K1");
    const QByteArray &second = catalogue.TranslateNarrow("K2");
    const QByteArray &third = catalogue.TranslateNarrow("K3");
    const QByteArray &fourth = catalogue.TranslateNarrow("K4");
    EXPECT_EQ(first, "eins");
    EXPECT_EQ(second, "zwei");
    EXPECT_EQ(third, "drei");
    EXPECT_EQ(fourth, "vier");
    const QByteArray &fifth = catalogue.TranslateNarrow("K5");
    // K1 to K4 take four distinct buffers; K5 wraps round to K1's buffer, overwriting its text
    // while K2's stays intact.
    EXPECT_EQ(&fifth, &first);
    EXPECT_EQ(first, QString::fromUtf8("fünf").toLocal8Bit());
    EXPECT_EQ(second, "zwei");
    // A missing key still yields a non-null, empty array.
    const QByteArray &missing = catalogue.TranslateNarrow("Missing");
    EXPECT_FALSE(missing.isNull()) << "an empty text is an empty narrow string, never none";
    EXPECT_TRUE(missing.isEmpty());
}

// AddDefault returns true but only fills what is absent. "error" matches "Error" regardless of
// case, so Fehler stays. An existing empty value counts as present, so ErrorAdd stays empty. The
// subkey StaticLanguage\Auto is not a value, so "Auto" is added, and the new key Beta is added.
TEST_F(TBTranslateAppTest, AddDefaultFillsOnlyWhatTheLanguageLacks) {
    Write("a.portwendlanguage",
          Builder::Language("German", {"Error", "Fehler", "ErrorAdd", ""}).Key("StaticLanguage\\Auto"));
    TBTranslateApp catalogue({Folder.path()});
    ASSERT_TRUE(catalogue.LoadLanguage("German", false));
    // Keeps the store published before the defaults, to check later that it did not gain Beta.
    const auto before = catalogue.Store();
    EXPECT_TRUE(catalogue.AddDefault("error", "Error"));
    EXPECT_TRUE(catalogue.AddDefault("ErrorAdd", "You must enter all values, try again"));
    EXPECT_TRUE(catalogue.AddDefault("Auto", "Auto"));
    EXPECT_TRUE(catalogue.AddDefault("Beta", QString::fromUtf8("Béta")));
    EXPECT_EQ(catalogue.Translate("Error"), QStringLiteral("Fehler"));
    EXPECT_EQ(catalogue.Translate("ErrorAdd"), QString());
    EXPECT_EQ(catalogue.Translate("Auto"), QStringLiteral("Auto")) << "a subkey of that name does not count";
    EXPECT_EQ(catalogue.Translate("Beta"), QString::fromUtf8("Béta"));
    EXPECT_FALSE(before->ReadText("StaticLanguage", "Beta")) << "a published store never changes";
}

// For each listed language the credits hold "Name (LocalName)", the author, and a blank line; the
// parentheses are empty when there is no LocalName.
TEST_F(TBTranslateAppTest, TranslatorCreditsListEveryLanguageWithItsAuthor) {
    Write("a.portwendlanguage", Builder::Language("German").Str("LocalName", "Deutsch").Str("Author", "Anna"));
    Write("b.portwendlanguage", Builder::Language("Swedish").Str("Author", "Sven \xC3\x85"));
    TBTranslateApp catalogue({Folder.path()});
    EXPECT_EQ(catalogue.TranslatorCredits(), QString::fromUtf8("German (Deutsch)\nAnna\n\nSwedish ()\nSven Å\n\n"));
}

// Four readers call Translate while the main thread switches language sixty times and adds
// defaults. Any text other than the three accepted ones, for instance an empty text, counts as
// unexpected.
TEST_F(TBTranslateAppTest, TranslateIsSafeFromOtherThreadsWhileLanguagesSwitch) {
    Write("a.portwendlanguage", Builder::Language("German", {"Error", "Fehler"}));
    Write("b.portwendlanguage", Builder::Language("Swedish", {"Error", "Fel"}));
    TBTranslateApp catalogue({Folder.path()});
    ASSERT_TRUE(catalogue.LoadLanguage("German", false));
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    // lookups above zero proves the readers ran before stop was set.
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const QString text = catalogue.Translate("Error");
                if (text != QStringLiteral("Fehler") && text != QStringLiteral("Fel") && text != QStringLiteral("E"))
                    ++unexpected;
                ++lookups;
            }
        });
    for (int round = 0; round < 60; ++round) {
        // Round 0 loads Swedish and odd rounds German, so the language changes every round.
        ASSERT_TRUE(catalogue.LoadLanguage(round % 2 ? "German" : "Swedish", false));
        // Defaults are added on top of each freshly loaded language, so stores keep being replaced
        // while readers run.
        RegisterDefaultTexts(catalogue);
        catalogue.AddDefault("Extra", "E");
    }
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(lookups, 0);
}
} // namespace

// TranslateUtf8 is empty before any load, gives the same text on repeated calls, follows each
// language change, and shows an added default at once.
TEST_F(TBTranslateAppTest, Utf8TextsFollowEveryLanguageChange) {
    Write("German.portwendlanguage", Builder::Language("German", {"Error", "Fehler"}));
    Write("Swedish.portwendlanguage", Builder::Language("Swedish", {"Error", "Fel \xC3\xA4"}));
    TBTranslateApp catalogue({Folder.path()});
    EXPECT_EQ(catalogue.TranslateUtf8("Error"), "");
    ASSERT_TRUE(catalogue.LoadLanguage("German", false));
    EXPECT_EQ(catalogue.TranslateUtf8("Error"), "Fehler");
    EXPECT_EQ(catalogue.TranslateUtf8("Error"), "Fehler");
    EXPECT_EQ(catalogue.TranslateUtf8("Missing"), "");
    ASSERT_TRUE(catalogue.LoadLanguage("Swedish", false));
    EXPECT_EQ(catalogue.TranslateUtf8("Error"), "Fel \xC3\xA4");
    ASSERT_TRUE(catalogue.AddDefault("Missing", "added"));
    EXPECT_EQ(catalogue.TranslateUtf8("Missing"), "added");
}
