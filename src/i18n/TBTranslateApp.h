#pragma once
#include "LanguageStore.h"
#include "TBLanguageFolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QObject;

// The translation catalogue: the texts of one language at a time, read whole from a language file of
// the language folders. Message texts live in section "StaticLanguage", the texts of a form in the
// section named like the form (see TBFormTranslator), the application title in "Application"/"Title".
//
// Threads: Translate may be called from any thread. Lookups read an immutable snapshot of the store;
// LoadLanguage and AddDefault publish a new one and the old store lives until its last reader is done.
// Everything else is for the UI thread only.
class TBTranslateApp {
public:
    // An empty catalogue (no store; CurrentLanguage "") over the folders, searched in order.
    explicit TBTranslateApp(QStringList languageFolders);

    static inline const QByteArray StaticSection = QByteArrayLiteral("StaticLanguage");

    // Empties names and appends the LanguageName of every readable language file (localNames, when
    // given, is only appended to: the LocalName of each, "" when absent). True when any name was listed.
    bool ListLanguages(QStringList &names, QStringList *localNames = nullptr) const;
    // "LanguageName (LocalName)\nAuthor\n\n" for every language file; "" when there is none.
    QString TranslatorCredits() const;

    // Installs the first language file whose LanguageName equals name byte for byte; when none does and
    // fallback is set, an empty store under the name "English". True when a language was installed;
    // otherwise nothing changes.
    bool LoadLanguage(const QString &name, bool fallback);
    QString CurrentLanguage() const;

    // The text of a message key; "" when no store is loaded or the key has no text. Any thread.
    QString Translate(const QString &key) const;
    // The same as UTF-8, for a key that is ASCII; each key's text is looked up once per installed language
    // and then remembered, as the relay asks for the same few texts on every connection. Any thread.
    std::string TranslateUtf8(const char *key) const;
    // The same as narrow text, kept in a ring of four slots: the result stays valid while the next three
    // calls run. UI thread only.
    const QByteArray &TranslateNarrow(const QString &key);
    // Adds the default text unless "StaticLanguage" holds a value of that name (also an empty one).
    // In memory only. False when no store is loaded.
    bool AddDefault(const QString &key, const QString &text);

    // Texts of the form's section onto the form and every named object below it. False when the form is
    // missing or no store is loaded.
    bool TranslateForm(QObject *form) const;
    // Texts of section onto component (value name = its object name) and its children.
    void TranslateComponent(QObject *component, const QByteArray &section) const;
    // "Application"/"Title" as the application object's property "ApplicationTitle".
    // True when both the application and a store are present.
    bool TranslateApplication(QObject *application) const;

    QStringList LanguageFolders() const { return Folder.SearchPath(); }
    // The installed store (nullptr before the first load), for tools and tests.
    std::shared_ptr<const LanguageStore> Store() const;

private:
    struct Installed {
        std::shared_ptr<const LanguageStore> Store;
        QString Language;
    };
    // Calls visit(store, LanguageName) for every readable language file with a non-empty LanguageName,
    // in listing order, until visit returns false.
    void ForEachLanguage(const std::function<bool(LanguageStore &, const QByteArray &)> &visit) const;
    Installed Snapshot() const;

    TBLanguageFolder Folder;
    mutable std::mutex Lock;
    Installed Current;
    std::array<QByteArray, 4> NarrowResults;
    mutable std::mutex MemoLock;                                       // after Lock, never around it
    mutable std::shared_ptr<const LanguageStore> MemoStore;            // the store the texts below are of
    mutable std::map<std::string, std::string, std::less<>> MemoTexts; // key -> UTF-8 text
    int NarrowIndex = 0;
};

// The one catalogue of the process, created and destroyed by the controller.
extern TBTranslateApp *TranslateApp;

// Translate through TranslateApp; the empty text while there is no catalogue. Any thread.
QString Translate(const QString &key);
