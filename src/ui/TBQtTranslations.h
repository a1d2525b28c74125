#pragma once
#include <QString>
#include <QTranslator>

// Qt's own texts (the buttons of message boxes, the file dialog) in the program's language, from the
// translations Qt installs (Debian: qt6-translations-l10n). The language is named as the language files
// name it ("German"); a language Qt has no translation for, or none installed, leaves Qt's English.
// UI thread only.
class TBQtTranslations {
public:
    ~TBQtTranslations();

    // Replaces the installed translator by the one for language (the application then re-translates
    // its windows). True when Qt's texts are in that language now.
    bool Use(const QString &language);

private:
    QTranslator Translator;
    bool Installed = false;
};
