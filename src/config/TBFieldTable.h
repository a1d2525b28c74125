#pragma once
#include "TBRegistry.h"

#include <QString>

#include <span>
#include <variant>

// A record whose fields live as values of one registry key is described by one table of rows
// (value name, field, default). Defaults, loading and saving all walk the same table, so the names
// and the order cannot drift apart.
//
// Kinds: bool (a DWORD, any non-zero reads true, written as 0/1), qint32 (a DWORD), qint8 (a DWORD
// whose low 8 bits are taken as signed on reading, widened on writing), QString (a string value).
using TBFieldDefault = std::variant<bool, qint32, const char *, QString (*)()>;

template <class Record> struct TBFieldRow {
    using Member = std::variant<bool Record::*, qint32 Record::*, qint8 Record::*, QString Record::*>;
    const char *Name;
    Member Field;
    TBFieldDefault Default;
    // Read with an empty default (the empty text, false) instead of the field's current value, so an
    // absent value empties the field.
    bool EmptyWhenAbsent = false;
};

namespace TBFieldTableDetail {
inline QString DefaultText(const TBFieldDefault &value) {
    if (const auto *text = std::get_if<const char *>(&value))
        return QString::fromUtf8(*text);
    if (const auto *make = std::get_if<QString (*)()>(&value))
        return (*make)();
    return QString();
}
inline qint32 DefaultNumber(const TBFieldDefault &value) {
    if (const auto *number = std::get_if<qint32>(&value))
        return *number;
    if (const auto *flag = std::get_if<bool>(&value))
        return *flag ? 1 : 0;
    return 0;
}
} // namespace TBFieldTableDetail

template <class Record> void ApplyFieldDefaults(Record &record, std::span<const TBFieldRow<Record>> rows) {
    using namespace TBFieldTableDetail;
    for (const auto &row : rows) {
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<T, QString>)
                    record.*member = DefaultText(row.Default);
                else if constexpr (std::is_same_v<T, bool>)
                    record.*member = DefaultNumber(row.Default) != 0;
                else
                    record.*member = T(DefaultNumber(row.Default));
            },
            row.Field);
    }
}

// Reads every row with the field's current value as the default: an absent or unreadable value
// leaves the field as it was (or empties it, for rows marked EmptyWhenAbsent).
template <class Record>
void LoadFields(Record &record, const TBRegistry &registry, std::span<const TBFieldRow<Record>> rows) {
    for (const auto &row : rows) {
        const QString name = QString::fromLatin1(row.Name);
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<T, QString>)
                    record.*member = ReadStringDef(registry, name, row.EmptyWhenAbsent ? QString() : record.*member);
                else if constexpr (std::is_same_v<T, bool>)
                    record.*member = ReadBoolDef(registry, name, row.EmptyWhenAbsent ? false : record.*member);
                else if constexpr (std::is_same_v<T, qint8>)
                    record.*member = qint8(quint8(quint32(ReadIntegerDef(registry, name, record.*member)) & 0xFF));
                else
                    record.*member = ReadIntegerDef(registry, name, record.*member);
            },
            row.Field);
    }
}

// Writes every row in order; the first refused write ends the save and the result is false.
template <class Record>
bool SaveFields(const Record &record, TBRegistry &registry, std::span<const TBFieldRow<Record>> rows) {
    for (const auto &row : rows) {
        const QString name = QString::fromLatin1(row.Name);
        const bool written = std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<T, QString>)
                    return registry.WriteString(name, record.*member);
                else if constexpr (std::is_same_v<T, bool>)
                    return registry.WriteBool(name, record.*member);
                else
                    return registry.WriteInteger(name, qint32(record.*member));
            },
            row.Field);
        if (!written)
            return false;
    }
    return true;
}
