/*
 * Maps the tool's own message keys to English texts. The fixed table of key and text pairs is
 * copied into a hash on the first lookup. Each later lookup returns the text for a key, or the key
 * itself when no row matches.
 */
#include "LangToolTexts.h"

#include <QHash>

namespace {
struct ToolRow {
    const char *Key;
    const char *English;
};

// Keys are meant to be unique. QHash::insert replaces, so if two rows share a key, the later row's
// text is the one looked up.
const ToolRow ToolTexts[] = {
    {"Usage", "Usage: portwend-lang compile SOURCE OUT   turn a text source into a language file\n"
              "       portwend-lang dump FILE            print a language file as a text source\n"
              "       portwend-lang template             print every text of the program to translate"},
    {"UnknownCommand", "unknown command"},
    {"CannotRead", "cannot read the file"},
    {"CannotWrite", "cannot write the file"},
    {"NotLanguageFile", "not a language file (cut off or malformed)"},
    {"NotUtf8", "the line is not valid UTF-8"},
    {"BadEscape", "unknown escape sequence (use \\\\ \\n \\r \\t \\s or \\xHH)"},
    {"BadSection", "the section path has an empty name"},
    {"ExpectedValue", "expected Name=Value, +line, [Section], or a comment starting with ; or #"},
    {"UnknownType", "unknown value type (use bool, int, double, binary, multi or typeN)"},
    {"BadBoolean", "expected true or false"},
    {"BadInteger", "expected a whole number from -2147483648 to 2147483647"},
    {"BadDouble", "expected a number"},
    {"BadBinary", "expected bytes as two hexadecimal digits each, separated by single spaces"},
    {"BadTypeCode", "expected a type code from 0 to 255 that carries no data (0 or 7 to 255)"},
    {"NotEmpty", "this value type holds no data after ="},
    {"LineWithoutList", "a +line must follow a multi value or another +line"},
};
} // namespace

QString LangToolText(const char *key) {
    // This function-local static is built once, on the first call. C++ makes that first
    // initialization thread-safe; every later call reuses the same hash.
    static const QHash<QByteArray, QString> texts = [] {
        QHash<QByteArray, QString> table;
        for (const ToolRow &row : ToolTexts)
            table.insert(row.Key, QString::fromUtf8(row.English));
        return table;
    }();
    // An unknown key comes back as its own Latin-1 text. A missing row then shows up as its key
    // name instead of an empty message.
    return texts.value(key, QString::fromLatin1(key));
}
