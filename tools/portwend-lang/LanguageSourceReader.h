#pragma once
#include "LanguageStore.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// Reads the language text source (format in LanguageSourceWriter.h) into a store, the way the program
// reads a language file: sections are opened from the root and created, a value named twice in one
// section keeps the last line's type and value. Lines end with LF or CR LF. Blank lines and lines whose
// first non-blank character is ";" or "#" are comments. Names and values are trimmed of surrounding
// blanks (spaces and tabs); the escapes \s and \t keep them.
class LanguageSourceReader {
public:
    std::optional<LanguageStore> Read(QByteArrayView source);

    // After a failed Read: the 1-based line and what is wrong with it.
    int ErrorLine() const { return Line; }
    QString ErrorText() const { return Error; }

private:
    bool ReadLine(QByteArrayView line);
    bool Section(QByteArrayView line);
    bool Value(QByteArrayView line);
    bool ListLine(QByteArrayView line);
    bool Fail(const char *key);

    LanguageStore Store;
    LanguageEntry *Target = nullptr;
    LanguageEntry *List = nullptr; // the multi value that "+" lines extend
    int Line = 0;
    QString Error;
};
