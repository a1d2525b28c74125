/*
 * Turns the bytes of a language file into a LanguageStore, or into nothing when any record is
 * malformed. OpenLanguageFile reads the file within MaxLanguageFileBytes and passes the bytes to
 * LanguageFileParser, which walks the records with one RecordCursor. Each record either moves the
 * target key or stores one value there, and ReadPayload checks that a value's declared size is
 * filled exactly by its type's layout.
 */
#include "OpenLanguageFile.h"

#include "TBFileAccess.h"

#include <QtEndian>

#include <cstring>

namespace {
// A bounds-checked cursor over the file's bytes; every read fails rather than pass the end.
class RecordCursor {
public:
    explicit RecordCursor(QByteArrayView bytes) : Bytes(bytes) {}

    bool AtEnd() const { return Offset >= Bytes.size(); }
    qsizetype Remaining() const { return Bytes.size() - Offset; }

    bool Take(qsizetype count, QByteArrayView &out) {
        // A negative length or size read as int32 fails here, so String and ValueRecord need no
        // separate sign check.
        if (count < 0 || count > Remaining())
            return false;
        out = Bytes.sliced(Offset, count);
        Offset += count;
        return true;
    }
    bool Byte(quint8 &out) {
        QByteArrayView b;
        if (!Take(1, b))
            return false;
        out = static_cast<quint8>(b[0]);
        return true;
    }
    bool Int32(qint32 &out) {
        QByteArrayView b;
        if (!Take(4, b))
            return false;
        out = qFromLittleEndian<qint32>(b.data());
        return true;
    }
    bool String(QByteArrayView &out) {
        qint32 length = 0;
        // The length is read before the bytes, so a length of 100 with 10 bytes remaining fails in
        // Take before anything is copied.
        return Int32(length) && Take(length, out);
    }

private:
    QByteArrayView Bytes;
    qsizetype Offset = 0;
};

bool ReadMultiString(RecordCursor &payload, LanguageValue &value) {
    // An empty payload gives no lines, and a payload that ends inside a string fails.
    while (!payload.AtEnd()) {
        QByteArrayView line;
        if (!payload.String(line))
            return false;
        value.Lines.append(line.toByteArray());
    }
    return true;
}

// Reads a payload of exactly `size` bytes by its type's layout; false when the layout does not fill it.
bool ReadPayload(QByteArrayView bytes, LanguageValue &value) {
    RecordCursor payload(bytes);
    QByteArrayView part;
    bool ok = true;
    switch (value.Type) {
    case evtBoolean: {
        quint8 b = 0;
        ok = payload.Byte(b);
        value.Boolean = b != 0;
        break;
    }
    case evtInt:
        ok = payload.Int32(value.Integer);
        break;
    case evtString:
    case evtBinary:
        ok = payload.String(part);
        value.Bytes = part.toByteArray();
        break;
    case evtMultiString:
        ok = ReadMultiString(payload, value);
        break;
    case evtDouble: {
        ok = payload.Take(sizeof(double), part);
        if (ok)
            value.Double = qFromLittleEndian<double>(part.data());
        break;
    }
    // A type with no layout here reads nothing, so it passes the AtEnd check below only when its
    // size is zero.
    default:
        break;
    }
    // Bytes left over also reject the value: an evtInt with size 5 reads 4 bytes, leaves 1, and
    // fails.
    return ok && payload.AtEnd();
}

class LanguageFileParser {
public:
    explicit LanguageFileParser(QByteArrayView bytes) : Cursor(bytes), Target(&Store.Root()) {}

    std::optional<LanguageStore> Parse() {
        while (!Cursor.AtEnd())
            if (!Record())
                return std::nullopt;
        return std::move(Store);
    }

private:
    bool Record() {
        quint8 kind = 0;
        QByteArrayView name;
        if (!Cursor.Byte(kind) || !Cursor.String(name))
            return false;
        return kind != 0 ? KeyRecord(name) : ValueRecord(name);
    }

    bool KeyRecord(QByteArrayView path) {
        // Skipping is never cleared, so once a key path cannot be opened every later key record is
        // ignored too.
        if (Skipping)
            return true;
        Target = Store.OpenKey(path, true);
        Skipping = Target == nullptr;
        return true;
    }

    bool ValueRecord(QByteArrayView name) {
        quint8 type = 0;
        qint32 size = 0;
        QByteArrayView payload;
        if (!Cursor.Byte(type) || !Cursor.Int32(size) || !Cursor.Take(size, payload))
            return false;
        LanguageValue value;
        value.Type = type;
        // The payload is checked even while skipping, so a malformed value after an unusable key
        // still rejects the whole file.
        if (!ReadPayload(payload, value))
            return false;
        if (Skipping)
            return true;
        LanguageEntry *entry = Target->FindEntry(name);
        // A repeated name overwrites the entry it finds and keeps that entry's place; only a new
        // name is appended.
        if (!entry)
            entry = &Target->Append(name.toByteArray(), false);
        entry->Value = std::move(value);
        return true;
    }

    RecordCursor Cursor;
    LanguageStore Store;
    LanguageEntry *Target;
    bool Skipping = false;
};
} // namespace

std::optional<LanguageStore> ParseLanguageFile(QByteArrayView bytes) {
    return LanguageFileParser(bytes).Parse();
}

std::optional<LanguageStore> OpenLanguageFile(const QString &path) {
    const TBReadResult file = TBReadFile(path, MaxLanguageFileBytes);
    // Any failed read, including a file over the size limit, yields no store rather than a partial
    // one.
    if (file.Status != TBReadStatus::Ok)
        return std::nullopt;
    return ParseLanguageFile(file.Bytes);
}
