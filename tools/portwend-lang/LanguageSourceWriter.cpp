/*
 * Renders a store as the source text that the reader parses. WriteKey recurses depth first. For
 * each key except the root it writes a header, preceded by a blank line unless nothing has been
 * written yet. Then come the key's values, as an escaped name followed by ValueText, and then its
 * subkeys. Subkey paths join escaped names with the two characters "\\", which the reader
 * unescapes to a single backslash.
 */
#include "LanguageSourceWriter.h"

#include "LanguageSourceEscapes.h"

#include <charconv>

namespace {
QByteArray DoubleText(double value) {
    char buffer[64];
    // Without a format argument, to_chars writes the shortest text that reads back to the same
    // double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, result.ptr - buffer);
}

QByteArray BinaryText(const QByteArray &bytes) {
    // The bytes 0A and FF become "0A FF".
    return bytes.toHex(' ').toUpper();
}

// The text after the name: the type marker, "=" and the value (plus the "+" lines of a list).
QByteArray ValueText(const LanguageValue &value) {
    switch (value.Type) {
    case evtString:
        return "=" + EscapeSourceText(value.Bytes, SourceField::Value);
    case evtBoolean:
        return QByteArray(":bool=") + (value.Boolean ? "true" : "false");
    case evtInt:
        return ":int=" + QByteArray::number(value.Integer);
    case evtDouble:
        return ":double=" + DoubleText(value.Double);
    case evtBinary:
        return ":binary=" + BinaryText(value.Bytes);
    case evtMultiString: {
        QByteArray text = ":multi=";
        for (const QByteArray &line : value.Lines)
            text += "\n+" + EscapeSourceText(line, SourceField::Value);
        return text;
    }
    default:
        // Any other code is written as "type" plus the number, with nothing after "=".
        return ":type" + QByteArray::number(value.Type) + "=";
    }
}

void WriteKey(QByteArray &out, const LanguageEntry &key, const QByteArray &path, bool isRoot) {
    if (!isRoot) {
        // A store whose root holds no values starts straight with its first header.
        if (!out.isEmpty())
            out += '\n';
        out += "[" + path + "]\n";
    }
    for (const LanguageEntry &entry : key.Entries)
        if (!entry.IsKey)
            out += EscapeSourceText(entry.Name(), SourceField::Name) + ValueText(entry.Value) + '\n';
    for (const LanguageEntry &entry : key.Entries) {
        if (!entry.IsKey)
            continue;
        const QByteArray name = EscapeSourceText(entry.Name(), SourceField::Name);
        WriteKey(out, entry, isRoot ? name : path + "\\\\" + name, false);
    }
}
} // namespace

QByteArray WriteLanguageSource(const LanguageStore &store) {
    QByteArray out;
    WriteKey(out, store.Root(), QByteArray(), true);
    return out;
}
