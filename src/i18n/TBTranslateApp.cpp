/*
 * Holds one installed language as a shared store plus its name, replaced whole under Lock so that
 * readers copy the pointer and work without holding the lock. Listing, credits and loading all go
 * through ForEachLanguage, which opens every file in folder order and hands each one with a
 * non-empty LanguageName to a callback. Form and application translation take a snapshot and pass
 * its store to TBFormTranslator or read the Application section. TranslateUtf8 adds a per-store
 * memo under its own lock, and TranslateNarrow adds a ring of four results.
 */
#include "TBTranslateApp.h"

#include "OpenLanguageFile.h"
#include "TBFormTranslator.h"
#include "TBUtf8.h"

#include <QObject>
#include <QVariant>

// Null until the controller sets it; the free Translate at the end returns empty text while it is
// null.
TBTranslateApp *TranslateApp = nullptr;

namespace {
const QByteArray LanguageNameValue = QByteArrayLiteral("LanguageName");
const QByteArray LocalNameValue = QByteArrayLiteral("LocalName");
const QByteArray AuthorValue = QByteArrayLiteral("Author");
const QByteArray ApplicationSection = QByteArrayLiteral("Application");
const QByteArray TitleValue = QByteArrayLiteral("Title");
// Not Qt's display name: on Linux Qt appends that to every window title, which the window managers
// then cut short.
const char *const TitleProperty = "ApplicationTitle";
// Must equal the size of NarrowResults, since the ring index wraps at this count.
constexpr int NarrowSlots = 4;

// Narrow text is the system's 8-bit set: UTF-8 here, so nothing is lost.
QByteArray Narrow(const QString &text) {
    return text.toLocal8Bit();
}
QString FromNarrow(const QByteArray &text) {
    return QString::fromLocal8Bit(text);
}
} // namespace

TBTranslateApp::TBTranslateApp(QStringList languageFolders) : Folder(std::move(languageFolders)) {}

TBTranslateApp::Installed TBTranslateApp::Snapshot() const {
    // Copying under the lock gives the caller its own reference, so the store outlives a
    // concurrent replacement.
    std::lock_guard guard(Lock);
    return Current;
}

std::shared_ptr<const LanguageStore> TBTranslateApp::Store() const {
    return Snapshot().Store;
}

QString TBTranslateApp::CurrentLanguage() const {
    return Snapshot().Language;
}

void TBTranslateApp::ForEachLanguage(const std::function<bool(LanguageStore &, const QByteArray &)> &visit) const {
    for (const QString &path : Folder.LanguageFiles()) {
        std::optional<LanguageStore> store = OpenLanguageFile(path);
        if (!store)
            continue;
        const QByteArray name = store->ReadText(StaticSection, LanguageNameValue).value_or(QByteArray());
        // A file with no LanguageName or an empty one is skipped without calling visit; a false
        // from visit stops the walk before later files are opened.
        if (!name.isEmpty() && !visit(*store, name))
            return;
    }
}

bool TBTranslateApp::ListLanguages(QStringList &names, QStringList *localNames) const {
    names.clear();
    ForEachLanguage([&](LanguageStore &store, const QByteArray &name) {
        names.append(FromNarrow(name));
        if (localNames)
            localNames->append(store.ReadString(StaticSection, LocalNameValue));
        return true;
    });
    return !names.isEmpty();
}

QString TBTranslateApp::TranslatorCredits() const {
    QString credits;
    ForEachLanguage([&](LanguageStore &store, const QByteArray &name) {
        // A missing LocalName or Author gives empty text, so "German" with neither becomes "German
        // ()\n\n\n".
        QByteArray entry = name + " (" + Narrow(store.ReadString(StaticSection, LocalNameValue)) + ")\n";
        entry += Narrow(store.ReadString(StaticSection, AuthorValue)) + "\n\n";
        credits += FromNarrow(entry);
        return true;
    });
    return credits;
}

bool TBTranslateApp::LoadLanguage(const QString &name, bool fallback) {
    const QByteArray wanted = Narrow(name);
    std::shared_ptr<const LanguageStore> found;
    ForEachLanguage([&](LanguageStore &store, const QByteArray &languageName) {
        if (languageName != wanted)
            return true;
        // Moving the callback's store avoids reading the file again; returning false stops at the
        // first match, so an earlier folder's file wins.
        found = std::make_shared<const LanguageStore>(std::move(store));
        return false;
    });
    QString installedName = name;
    // The fallback is an empty store, so every lookup gives "" until AddDefault fills it, and the
    // name becomes "English" whatever was asked for.
    if (!found && fallback) {
        found = std::make_shared<const LanguageStore>();
        installedName = QStringLiteral("English");
    }
    if (!found)
        return false;
    std::lock_guard guard(Lock);
    Current = {std::move(found), installedName};
    return true;
}

QString TBTranslateApp::Translate(const QString &key) const {
    const std::shared_ptr<const LanguageStore> store = Snapshot().Store;
    return store ? store->ReadString(StaticSection, key.toUtf8()) : QString();
}

std::string TBTranslateApp::TranslateUtf8(const char *key) const {
    // Any key the program asks for is one of its message names; the bound only keeps a mistake small.
    static const std::size_t MemoLimit = 256;
    std::shared_ptr<const LanguageStore> store;
    {
        // Lock is released before MemoLock is taken, keeping the order stated for MemoLock.
        std::lock_guard guard(Lock);
        store = Current.Store;
    }
    if (!store)
        return {};
    std::lock_guard guard(MemoLock);
    // A newly installed store or a memo of 256 entries drops all remembered texts, so a previous
    // language's text is never returned.
    if (MemoStore != store || MemoTexts.size() >= MemoLimit) {
        MemoTexts.clear();
        MemoStore = store;
    }
    const std::string_view name(key);
    // The std::less<> comparator lets find take the string_view without building a std::string.
    auto found = MemoTexts.find(name);
    if (found == MemoTexts.end())
        found = MemoTexts.emplace(name, store->ReadString(StaticSection, QByteArrayView(key)).toStdString()).first;
    return found->second;
}

const QByteArray &TBTranslateApp::TranslateNarrow(const QString &key) {
    // After slot 3 the index wraps to slot 0, so a returned reference is overwritten by the fourth
    // call after it.
    if (NarrowIndex > NarrowSlots - 1)
        NarrowIndex = 0;
    QByteArray &slot = NarrowResults[NarrowIndex++];
    slot = Narrow(Translate(key));
    // A missing text can come back as a null array; an empty one is returned instead.
    if (slot.isNull())
        slot = QByteArray("");
    return slot;
}

bool TBTranslateApp::AddDefault(const QString &key, const QString &text) {
    // Only the UI thread publishes, so the snapshot cannot go stale between reading and replacing it.
    const std::shared_ptr<const LanguageStore> store = Snapshot().Store;
    if (!store)
        return false;
    const QByteArray name = key.toUtf8();
    // Any value of that name, an empty one included, counts as present, and then nothing is
    // copied.
    if (const LanguageEntry *section = store->FindKey(StaticSection); section && section->FindValue(name))
        return true;
    // The published store is never changed: a copy gets the text, so readers of the old snapshot
    // keep consistent texts.
    auto next = std::make_shared<LanguageStore>(*store);
    // Stored as strict UTF-8, so any part after an unpaired surrogate is dropped.
    next->AddStringIfMissing(StaticSection, name, EncodeUtf8Strict(text));
    std::lock_guard guard(Lock);
    // Only the store is replaced; the installed language name stays.
    Current.Store = std::move(next);
    return true;
}

bool TBTranslateApp::TranslateForm(QObject *form) const {
    const std::shared_ptr<const LanguageStore> store = Snapshot().Store;
    if (!form || !store)
        return false;
    const QByteArray name = form->objectName().toUtf8();
    // The form's object name serves as the section and as the value name of the form's own
    // caption.
    TBFormTranslator(*store).TranslateComponent(form, name, name, true);
    return true;
}

void TBTranslateApp::TranslateComponent(QObject *component, const QByteArray &section) const {
    const std::shared_ptr<const LanguageStore> store = Snapshot().Store;
    if (component && store)
        TBFormTranslator(*store).TranslateComponent(component, section, component->objectName().toUtf8());
}

bool TBTranslateApp::TranslateApplication(QObject *application) const {
    const std::shared_ptr<const LanguageStore> store = Snapshot().Store;
    if (!application || !store)
        return false;
    const QString title = store->ReadString(ApplicationSection, TitleValue);
    // An empty or missing title leaves the property unchanged, yet the call still returns true.
    if (!title.isEmpty())
        application->setProperty(TitleProperty, FromNarrow(Narrow(title)));
    return true;
}

QString Translate(const QString &key) {
    return TranslateApp ? TranslateApp->Translate(key) : QString();
}
