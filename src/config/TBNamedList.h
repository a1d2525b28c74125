#pragma once
#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// A name as an index key: hashed and compared without regard to case, without making a folded copy
// (ASCII names, the usual ones, are folded character by character while hashing).
struct TBNameKey {
    QString Name;
    friend bool operator==(const TBNameKey &a, const TBNameKey &b) {
        if (a.Name.size() == b.Name.size()) {
            qsizetype i = 0;
            for (; i < a.Name.size(); ++i) {
                const char16_t x = a.Name[i].unicode(), y = b.Name[i].unicode();
                if (x >= 0x80 || y >= 0x80)
                    break; // the system's folding decides
                if (LowerAscii(x) != LowerAscii(y))
                    return false;
            }
            if (i == a.Name.size())
                return true;
        }
        return a.Name.compare(b.Name, Qt::CaseInsensitive) == 0;
    }
    static char16_t LowerAscii(char16_t code) {
        return code >= 'A' && code <= 'Z' ? char16_t(code + ('a' - 'A')) : code;
    }
    // Equal for names that compare equal: the hash of the case-folded name, whose ASCII part folds to
    // lower case.
    friend size_t qHash(const TBNameKey &key, size_t seed = 0) {
        size_t hash = seed;
        for (QChar c : key.Name) {
            const char16_t code = c.unicode();
            if (code >= 0x80)
                return HashOfFolded(key.Name.toCaseFolded(), seed);
            hash = hash * 31 + LowerAscii(code);
        }
        return hash;
    }
    static size_t HashOfFolded(const QString &folded, size_t seed) {
        size_t hash = seed;
        for (QChar c : folded)
            hash = hash * 31 + c.unicode();
        return hash;
    }
};

// Items kept in insertion order and found by a name that compares case-insensitively. Finding,
// adding and removing take constant time on average, so filling or emptying a key of n entries
// costs O(n), never O(n^2): a removed item leaves a hole that is swept out once the holes outnumber
// the items.
template <class T> class TBNamedList {
public:
    T *Find(const QString &name) {
        const auto it = Index.constFind(TBNameKey{name});
        return it == Index.constEnd() ? nullptr : &*Slots[*it];
    }
    const T *Find(const QString &name) const { return const_cast<TBNamedList *>(this)->Find(name); }

    // Adds an item under a name not yet present (the caller checked with Find).
    T &Add(const QString &name, T item) {
        Index.insert(TBNameKey{name}, Slots.size());
        return *Slots.emplace_back(std::move(item));
    }

    bool Remove(const QString &name) {
        const auto it = Index.constFind(TBNameKey{name});
        if (it == Index.constEnd())
            return false;
        Slots[*it].reset();
        Index.erase(it);
        if (++Holes > Index.size())
            Sweep();
        return true;
    }

    qsizetype Size() const { return Index.size(); }
    bool IsEmpty() const { return Index.isEmpty(); }

    template <class Visit> void ForEach(Visit visit) const {
        for (const std::optional<T> &slot : Slots)
            if (slot)
                visit(*slot);
    }
    template <class Visit> void ForEach(Visit visit) {
        for (std::optional<T> &slot : Slots)
            if (slot)
                visit(*slot);
    }

    // Hands every item over in order and leaves the list empty.
    std::vector<T> TakeAll() {
        std::vector<T> items;
        items.reserve(size_t(Index.size()));
        for (std::optional<T> &slot : Slots)
            if (slot)
                items.push_back(std::move(*slot));
        Slots.clear();
        Index.clear();
        Holes = 0;
        return items;
    }

private:
    void Sweep() {
        std::vector<std::optional<T>> kept;
        kept.reserve(size_t(Index.size()));
        for (std::optional<T> &slot : Slots)
            if (slot)
                kept.push_back(std::move(slot));
        Slots = std::move(kept);
        Holes = 0;
        Index.clear();
        // Re-index by position; the names come from the items themselves.
        for (size_t i = 0; i < Slots.size(); ++i)
            Index.insert(TBNameKey{NameOf(*Slots[i])}, i);
    }

    template <class U> static const QString &NameOf(const U &item) {
        if constexpr (requires { item->Name; })
            return item->Name;
        else
            return item.Name;
    }

    std::vector<std::optional<T>> Slots;
    QHash<TBNameKey, size_t> Index;
    qsizetype Holes = 0;
};
