#pragma once
#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Items kept in insertion order and found by a name that compares case-insensitively. Finding,
// adding and removing take constant time on average, so filling or emptying a key of n entries
// costs O(n), never O(n^2): a removed item leaves a hole that is swept out once the holes outnumber
// the items.
template <class T> class TBNamedList {
public:
    static QString Folded(const QString &name) { return name.toCaseFolded(); }

    T *Find(const QString &name) {
        const auto it = Index.constFind(Folded(name));
        return it == Index.constEnd() ? nullptr : &*Slots[*it];
    }
    const T *Find(const QString &name) const { return const_cast<TBNamedList *>(this)->Find(name); }

    // Adds an item under a name not yet present (the caller checked with Find).
    T &Add(const QString &name, T item) {
        Index.insert(Folded(name), Slots.size());
        return *Slots.emplace_back(std::move(item));
    }

    bool Remove(const QString &name) {
        const auto it = Index.constFind(Folded(name));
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
            Index.insert(Folded(NameOf(*Slots[i])), i);
    }

    template <class U> static const QString &NameOf(const U &item) {
        if constexpr (requires { item->Name; })
            return item->Name;
        else
            return item.Name;
    }

    std::vector<std::optional<T>> Slots;
    QHash<QString, size_t> Index;
    qsizetype Holes = 0;
};
