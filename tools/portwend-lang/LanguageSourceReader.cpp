/*
 * Parses the text source into a LanguageStore one line at a time. Read resets all state, splits at
 * LF, drops a trailing CR, counts lines and passes each line to ReadLine. ReadLine sends the line
 * to list, comment, section or value handling. Target is the section that receives values. List is
 * the multi value that following "+" lines extend. Reading stops at the first failure, with the
 * message in Error and the failing line number in Line.
 */
#include "LanguageSourceReader.h"

#include "LangToolTexts.h"
#include "LanguageSourceEscapes.h"
#include "TBUtf8.h"

#include <cctype>
#include <charconv>

namespace {
QByteArrayView Trimmed(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

bool IsUtf8(QByteArrayView text) {
    for (qsizetype i = 0; i < text.size();) {
        const int length = Utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

bool ParseInteger(QByteArrayView text, qint32 &out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars reports out-of-range values and stops at the first character it cannot use.
    // Requiring the whole text to be used rejects "12x", " 12" and "+5".
    return !text.isEmpty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ParseDouble(QByteArrayView text, double &out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.isEmpty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

int HexDigit(char c) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
        return -1;
    // `c | 0x20` folds 'A' to 'F' to lower case, so both cases give the same value.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool ParseBinary(QByteArrayView text, QByteArray &out) {
    if (text.isEmpty())
        return true;
    // n bytes take 3n-1 characters. For example, "0A FF" is 5 characters, and (5+1)%3 is 0.
    if ((text.size() + 1) % 3 != 0)
        return false;
    for (qsizetype i = 0; i < text.size(); i += 3) {
        // The separator check is skipped after the last pair, which has no space after it.
        if (i + 2 < text.size() && text[i + 2] != ' ')
            return false;
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += char(high * 16 + low);
    }
    return true;
}

// Fills value from the typed text after "="; the error key, or nullptr on success.
const char *ParseTyped(QByteArrayView type, QByteArrayView text, LanguageValue &value) {
    // Boolean is set before the text is checked. A text other than "true" or "false" still reports
    // BadBoolean.
    if (type == "bool") {
        value.Type = evtBoolean;
        value.Boolean = text == "true";
        return text == "true" || text == "false" ? nullptr : "BadBoolean";
    }
    if (type == "int") {
        value.Type = evtInt;
        return ParseInteger(text, value.Integer) ? nullptr : "BadInteger";
    }
    if (type == "double") {
        value.Type = evtDouble;
        return ParseDouble(text, value.Double) ? nullptr : "BadDouble";
    }
    if (type == "binary") {
        value.Type = evtBinary;
        return ParseBinary(text, value.Bytes) ? nullptr : "BadBinary";
    }
    if (type == "multi") {
        value.Type = evtMultiString;
        return text.isEmpty() ? nullptr : "NotEmpty";
    }
    qint32 code = -1;
    if (!type.startsWith("type"))
        return "UnknownType";
    // "type7" gives 7 and is accepted. "type" alone, codes above 255 and the data-carrying range
    // evtBoolean..evtDouble are rejected.
    if (!ParseInteger(type.sliced(4), code) || code < 0 || code > 255 || (code >= evtBoolean && code <= evtDouble))
        return "BadTypeCode";
    value.Type = quint8(code);
    return text.isEmpty() ? nullptr : "NotEmpty";
}
} // namespace

std::optional<LanguageStore> LanguageSourceReader::Read(QByteArrayView source) {
    // Everything is reset, so one reader can run Read several times.
    Store = LanguageStore();
    Target = &Store.Root();
    List = nullptr;
    Line = 0;
    Error.clear();
    qsizetype start = 0;
    while (start < source.size()) {
        // A last line without LF is still read. A trailing LF adds no empty line, because start
        // then equals the size.
        qsizetype end = source.indexOf('\n', start);
        if (end < 0)
            end = source.size();
        QByteArrayView line = source.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        ++Line;
        if (!ReadLine(line))
            return std::nullopt;
        start = end + 1;
    }
    return std::move(Store);
}

bool LanguageSourceReader::Fail(const char *key) {
    Error = LangToolText(key);
    return false;
}

bool LanguageSourceReader::ReadLine(QByteArrayView line) {
    if (!IsUtf8(line))
        return Fail("NotUtf8");
    const QByteArrayView trimmed = Trimmed(line);
    // This check comes before List is cleared, so consecutive "+" lines keep extending the same
    // value.
    if (trimmed.startsWith('+'))
        return ListLine(Trimmed(trimmed.sliced(1)));
    // Any other line, even a blank line or a comment, ends the list. A "+" line after a blank line
    // therefore fails with LineWithoutList.
    List = nullptr;
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#'))
        return true;
    if (trimmed.startsWith('[') && trimmed.endsWith(']'))
        return Section(trimmed.sliced(1, trimmed.size() - 2));
    return Value(trimmed);
}

bool LanguageSourceReader::Section(QByteArrayView inner) {
    const std::optional<QByteArray> path = UnescapeSourceText(Trimmed(inner));
    if (!path)
        return Fail("BadEscape");
    // The section path is opened from the root with creation on. A null result is reported as
    // BadSection.
    Target = Store.OpenKey(*path, true);
    return Target ? true : Fail("BadSection");
}

bool LanguageSourceReader::Value(QByteArrayView line) {
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return Fail("ExpectedValue");
    QByteArrayView name = Trimmed(line.first(equals));
    const QByteArrayView text = Trimmed(line.sliced(equals + 1));
    // The last colon marks the type, because colons inside a name are written as \x3A.
    const qsizetype colon = name.lastIndexOf(':');
    LanguageValue value;
    if (colon >= 0) {
        if (const char *error = ParseTyped(Trimmed(name.sliced(colon + 1)), text, value))
            return Fail(error);
        name = Trimmed(name.first(colon));
    } else {
        // Only untyped strings are unescaped. Typed text is parsed exactly as written.
        const std::optional<QByteArray> bytes = UnescapeSourceText(text);
        if (!bytes)
            return Fail("BadEscape");
        value.Type = evtString;
        value.Bytes = *bytes;
    }
    const std::optional<QByteArray> entryName = UnescapeSourceText(name);
    if (!entryName)
        return Fail("BadEscape");
    // A name that is already present reuses its entry, which keeps its place while its type and
    // value are replaced.
    LanguageEntry *entry = Target->FindEntry(*entryName);
    if (!entry)
        entry = &Target->Append(*entryName, false);
    entry->Value = std::move(value);
    // Only a multi value opens a list for the following "+" lines.
    List = entry->Value.Type == evtMultiString ? entry : nullptr;
    return true;
}

bool LanguageSourceReader::ListLine(QByteArrayView text) {
    if (!List)
        return Fail("LineWithoutList");
    const std::optional<QByteArray> bytes = UnescapeSourceText(text);
    if (!bytes)
        return Fail("BadEscape");
    List->Value.Lines.append(*bytes);
    return true;
}
