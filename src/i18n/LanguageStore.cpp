/*
 * Holds a language as a tree of LanguageEntry nodes and reads and adds its values. Each key keeps
 * its children in a vector in the order they were added, plus a hash from folded name to the first
 * child of that name. Children sharing a folded name are chained through NextSameName, so each
 * lookup is a hash probe followed by a chain walk. Paths are split into names once, then walked
 * key by key from RootKey, which is an unnamed key.
 */
#include "LanguageStore.h"

#include "TBUtf8.h"

#include <cstdio>

namespace {
constexpr char PathSeparator = '\\';
constexpr unsigned char LastBlank = 32;
constexpr int DoubleDigits = 15;

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= LastBlank;
}

// For example, bytes 0x00 0xFF give "454C 2 00 FF ": the count in upper-case hex, then each byte
// followed by a space, so the text ends in one.
QByteArray BinaryText(const QByteArray &bytes) {
    QByteArray text = "454C " + QByteArray::number(bytes.size(), 16).toUpper() + ' ';
    for (char c : bytes)
        text += QByteArray(1, c).toHex().toUpper() + ' ';
    return text;
}

QByteArray DoubleText(double value) {
    char buffer[64];
    // %g with 15 digits drops trailing zeros and switches to exponent form for very large or small
    // values: 0.5 gives "0.5", 1e20 gives "1e+20".
    std::snprintf(buffer, sizeof buffer, "%.*g", DoubleDigits, value);
    return QByteArray(buffer);
}
} // namespace

std::optional<QByteArray> LanguageValue::ReadText() const {
    switch (Type) {
    case evtBoolean:
        return QByteArray(Boolean ? "true" : "false");
    case evtInt:
        return QByteArray::number(Integer);
    case evtString: {
        const qsizetype zero = Bytes.indexOf('\0');
        return zero < 0 ? Bytes : Bytes.left(zero);
    }
    case evtMultiString: {
        QByteArray text;
        // An empty list gives empty text, not none.
        for (const QByteArray &line : Lines)
            text += line + "\r\n";
        return text;
    }
    case evtBinary:
        return BinaryText(Bytes);
    case evtDouble:
        return DoubleText(Double);
    default:
        return std::nullopt;
    }
}

LanguageEntry::LanguageEntry(QByteArray name, bool isKey)
    : IsKey(isKey), EntryName(std::move(name)), Folded(LanguageStore::FoldName(EntryName)) {}

template <class Accept> const LanguageEntry *LanguageEntry::FindFirst(QByteArrayView name, Accept accept) const {
    const auto first = FirstByName.constFind(LanguageStore::FoldName(name));
    if (first == FirstByName.constEnd())
        return nullptr;
    // Walks the chain of entries sharing the folded name in the order they were added, returning
    // the first that accept takes.
    for (qsizetype index = *first; index >= 0; index = Entries[size_t(index)].NextSameName)
        if (accept(Entries[size_t(index)]))
            return &Entries[size_t(index)];
    return nullptr;
}

const LanguageEntry *LanguageEntry::FindEntry(QByteArrayView name) const {
    return FindFirst(name, [](const LanguageEntry &) { return true; });
}

LanguageEntry *LanguageEntry::FindEntry(QByteArrayView name) {
    return const_cast<LanguageEntry *>(std::as_const(*this).FindEntry(name));
}

const LanguageEntry *LanguageEntry::FindValue(QByteArrayView name) const {
    return FindFirst(name, [](const LanguageEntry &entry) { return !entry.IsKey; });
}

const LanguageEntry *LanguageEntry::FindKey(QByteArrayView name) const {
    return FindFirst(name, [](const LanguageEntry &entry) { return entry.IsKey; });
}

LanguageEntry *LanguageEntry::FindKey(QByteArrayView name) {
    return const_cast<LanguageEntry *>(std::as_const(*this).FindKey(name));
}

LanguageEntry &LanguageEntry::Append(QByteArray name, bool isKey) {
    const qsizetype index = qsizetype(Entries.size());
    // emplace_back can move the vector's storage, so a pointer or reference to an earlier child of
    // this key is no longer valid after Append.
    LanguageEntry &added = Entries.emplace_back(std::move(name), isKey);
    const auto first = FirstByName.constFind(added.Folded);
    if (first == FirstByName.constEnd()) {
        FirstByName.insert(added.Folded, index);
        return added;
    }
    qsizetype last = *first;
    // The new entry goes at the end of its name's chain so that lookups keep finding the first one
    // added; this walk costs one step per earlier entry of that name.
    while (Entries[size_t(last)].NextSameName >= 0)
        last = Entries[size_t(last)].NextSameName;
    Entries[size_t(last)].NextSameName = index;
    return added;
}

LanguageStore::LanguageStore() : RootKey(QByteArray(), true) {}

QByteArray LanguageStore::FoldName(QByteArrayView name) {
    qsizetype first = 0;
    qsizetype last = name.size();
    // For example, "  ab c" followed by a tab folds to "AB C"; blanks inside the name and bytes
    // above 127 stay as they are.
    while (first < last && IsBlank(name[first]))
        ++first;
    while (last > first && IsBlank(name[last - 1]))
        --last;
    QByteArray folded(name.data() + first, last - first);
    for (char &c : folded)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return folded;
}

bool LanguageStore::SplitPath(QByteArrayView path, QList<QByteArrayView> &names) {
    if (path.startsWith(PathSeparator))
        path = path.sliced(1);
    if (path.endsWith(PathSeparator))
        path.chop(1);
    names.clear();
    if (path.isEmpty())
        return true;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = path.indexOf(PathSeparator, start);
        const QByteArrayView name = path.sliced(start, (end < 0 ? path.size() : end) - start);
        // An empty component, as in A\\B, fails the whole path, and so does a 513th name.
        if (name.isEmpty() || names.size() == MaxDepth)
            return false;
        names.append(name);
        if (end < 0)
            return true;
        start = end + 1;
    }
}

LanguageEntry *LanguageStore::OpenKey(QByteArrayView path, bool create) {
    QList<QByteArrayView> names;
    if (!SplitPath(path, names))
        return nullptr;
    LanguageEntry *key = &RootKey;
    for (QByteArrayView name : names) {
        // With create, any entry of the name is taken, a value included, and is made a key below;
        // without create only keys count, so a value of the same name is passed over.
        LanguageEntry *next = create ? key->FindEntry(name) : key->FindKey(name);
        if (!next && !create)
            return nullptr;
        if (!next)
            next = &key->Append(name.toByteArray(), true);
        next->IsKey = true;
        key = next;
    }
    return key;
}

const LanguageEntry *LanguageStore::FindKey(QByteArrayView path) const {
    QList<QByteArrayView> names;
    if (!SplitPath(path, names))
        return nullptr;
    const LanguageEntry *key = &RootKey;
    for (QByteArrayView name : names)
        if (!(key = key->FindKey(name)))
            return nullptr;
    return key;
}

std::optional<QByteArray> LanguageStore::ReadText(QByteArrayView section, QByteArrayView name) const {
    const LanguageEntry *key = FindKey(section);
    const LanguageEntry *value = key ? key->FindValue(name) : nullptr;
    if (!value)
        return std::nullopt;
    return value->Value.ReadText();
}

bool LanguageStore::AddStringIfMissing(QByteArrayView section, QByteArrayView name, const QByteArray &utf8) {
    LanguageEntry *key = OpenKey(section, true);
    // False for a path SplitPath refuses or when a value of that name already exists; a key of
    // that name does not block the add.
    if (!key || key->FindValue(name))
        return false;
    LanguageEntry &added = key->Append(name.toByteArray(), false);
    added.Value.Type = evtString;
    added.Value.Bytes = utf8;
    return true;
}

QString LanguageStore::ReadString(QByteArrayView section, QByteArrayView name) const {
    const std::optional<QByteArray> text = ReadText(section, name);
    // Missing or non-text values give an empty QString.
    return text ? DecodeUtf8Strict(*text) : QString();
}
