#pragma once
#include <QString>
#include <QStringList>

// portwend [-U] [--headless] [--store FILE] [--sign-in PROFILE] [--version] [--help]
// "-U" counts only as the exact first argument (built-in English texts, untranslated windows).
struct PWCommandLine {
    bool NoTranslate = false;
    bool Headless = false;
    bool ShowVersion = false;
    bool ShowHelp = false;
    QString StoreFile;     // empty: the default settings file
    QString SignInProfile; // --sign-in: the profile to sign in (and nothing else); empty: not asked
    QString Error;         // the offending argument when the line cannot be understood
    QString ErrorKey;      // message key describing the problem

    // arguments: without the program name.
    static PWCommandLine Parse(const QStringList &arguments);
};
