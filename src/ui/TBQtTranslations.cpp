/*
 * Switches Qt's own translator by language name. The name is mapped to a locale by scanning Qt's
 * list of languages, and the matching "qt_" catalogue is then loaded from the folder where Qt
 * keeps its translations.
 */
#include "TBQtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <optional>

namespace {
// "German" → the German locale; English and unknown names → nothing to load.
std::optional<QLocale> LocaleNamed(const QString &language) {
    for (int code = QLocale::AnyLanguage + 1; code <= QLocale::LastLanguage; ++code) {
        const auto candidate = static_cast<QLocale::Language>(code);
        // English is skipped, so choosing it loads nothing and leaves Qt's built-in texts; the
        // name comparison ignores case.
        if (candidate != QLocale::English &&
            QLocale::languageToString(candidate).compare(language, Qt::CaseInsensitive) == 0)
            return QLocale(candidate);
    }
    return std::nullopt;
}
} // namespace

TBQtTranslations::~TBQtTranslations() {
    if (Installed)
        QCoreApplication::removeTranslator(&Translator);
}

bool TBQtTranslations::Use(const QString &language) {
    if (Installed)
        QCoreApplication::removeTranslator(&Translator);
    // Cleared before loading, so a failed load leaves no translator installed and the destructor
    // removes none.
    Installed = false;
    const std::optional<QLocale> locale = LocaleNamed(language);
    if (!locale || !Translator.load(*locale, QStringLiteral("qt"), QStringLiteral("_"),
                                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    Installed = QCoreApplication::installTranslator(&Translator);
    return Installed;
}
