#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <mutex>

// The translation catalogue: message texts by key for the language in use.
// Lookups read an immutable snapshot, so Translate is safe from any thread while the main thread
// loads another language or registers defaults.
class TBTranslateApp {
public:
    explicit TBTranslateApp(QStringList languageFolders);

    // Installs the named language; with fallback an empty English catalogue when none is found.
    bool LoadLanguage(const QString &name, bool fallback);
    QString CurrentLanguage() const;

    // The text of a message key, or the empty text for an unknown key. Any thread.
    QString Translate(const QString &key) const;
    // The same as narrow (UTF-8) text, kept alive in a ring of four results.
    QByteArray TranslateNarrow(const QString &key);
    // Registers a key's default text unless the language already has one.
    void AddDefault(const QString &key, const QString &text);

    QStringList LanguageFolders() const { return Folders; }

private:
    struct Catalogue {
        QString Language;
        QHash<QString, QString> Texts;  // upper-cased key -> text
    };
    std::shared_ptr<const Catalogue> Snapshot() const;
    void Publish(std::shared_ptr<const Catalogue> catalogue);

    QStringList Folders;
    mutable std::mutex Lock;
    std::shared_ptr<const Catalogue> Current;
    std::array<QByteArray, 4> NarrowResults;
    int NarrowIndex = 0;
};

// The one catalogue of the process, created and destroyed by the controller.
extern TBTranslateApp *TranslateApp;

// Translate through TranslateApp; the empty text while there is no catalogue.
QString Translate(const QString &key);
