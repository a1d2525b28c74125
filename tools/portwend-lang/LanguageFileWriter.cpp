/*
 * Serializes a store into the binary language-file layout. Integers are four little-endian bytes.
 * Strings are an Int32 length followed by their bytes. WriteKey walks the tree depth first. For
 * each key it emits a key record (kind byte 1 and the path), then one value record per value (kind
 * byte 0, name, type byte, payload length, payload), then recurses into the subkeys.
 */
#include "LanguageFileWriter.h"

#include <QtEndian>

#include <cstring>

namespace {
constexpr char KeyKind = 1;
constexpr char ValueKind = 0;
constexpr char PathSeparator = '\\';

// qToLittleEndian fixes the byte order whatever the host's order is. The value 1 becomes 01 00 00
// 00.
void Int32(QByteArray &out, qint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void String(QByteArray &out, const QByteArray &text) {
    Int32(out, qint32(text.size()));
    out += text;
}

QByteArray Payload(const LanguageValue &value) {
    QByteArray payload;
    switch (value.Type) {
    case evtBoolean:
        payload += char(value.Boolean ? 1 : 0);
        break;
    case evtInt:
        Int32(payload, value.Integer);
        break;
    case evtString:
    case evtBinary:
        String(payload, value.Bytes);
        break;
    case evtMultiString:
        for (const QByteArray &line : value.Lines)
            String(payload, line);
        break;
    case evtDouble: {
        char bytes[8];
        qToLittleEndian(value.Double, bytes);
        payload.append(bytes, sizeof bytes);
        break;
    }
    // Type codes outside the listed cases get an empty payload, so their record carries a payload
    // length of 0.
    default:
        break;
    }
    return payload;
}

void WriteKey(QByteArray &out, const LanguageEntry &key, const QByteArray &path) {
    out += KeyKind;
    String(out, path);
    for (const LanguageEntry &entry : key.Entries) {
        if (entry.IsKey)
            continue;
        // The payload is built first so that its size can be written ahead of it.
        const QByteArray payload = Payload(entry.Value);
        out += ValueKind;
        String(out, entry.Name());
        out += char(entry.Value.Type);
        Int32(out, qint32(payload.size()));
        out += payload;
    }
    for (const LanguageEntry &entry : key.Entries)
        if (entry.IsKey)
            WriteKey(out, entry, path.isEmpty() ? entry.Name() : path + PathSeparator + entry.Name());
}
} // namespace

QByteArray WriteLanguageFile(const LanguageStore &store) {
    QByteArray out;
    WriteKey(out, store.Root(), QByteArray());
    return out;
}
