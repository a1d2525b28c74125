#pragma once
#include "TBNamedList.h"
#include "TBRegistryValue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// A node of the settings tree: a named key holding values and subkeys, both in insertion order.
// Names compare case-insensitively and keep the case they were created with. Lookups, additions and
// removals take constant time on average; copying, destroying and comparing walk the tree with an
// explicit stack, so no depth of keys (a file may nest them arbitrarily) can exhaust the call stack.
class TBRegistryKey {
public:
    TBRegistryKey() = default;
    explicit TBRegistryKey(QString name) : Name(std::move(name)) {}
    TBRegistryKey(const TBRegistryKey &other);
    TBRegistryKey &operator=(const TBRegistryKey &other);
    TBRegistryKey(TBRegistryKey &&other) noexcept = default;
    TBRegistryKey &operator=(TBRegistryKey &&other) noexcept;
    ~TBRegistryKey();

    QString Name;

    TBRegistryKey *Child(const QString &name) const;
    TBRegistryKey &ChildOrCreate(const QString &name);
    bool RemoveChild(const QString &name);
    // Subkey names sorted so that "SMTP_<n>" names come first by their number, everything else after
    // them by name: a list of more than ten profiles reads back in the order it was saved.
    QStringList ChildNames() const;
    // The subkeys in the order they were added.
    std::vector<const TBRegistryKey *> Children() const;

    const TBRegistryValue *Value(const QString &name) const;
    void SetValue(const TBRegistryValue &value);
    bool RemoveValue(const QString &name);
    QStringList ValueNames() const;
    // The values in the order they were added.
    QList<TBRegistryValue> Values() const;
    bool HasValues() const { return !ValueList.IsEmpty(); }

    // Walks a path of names from this key; nullptr when a key on the way is missing.
    TBRegistryKey *Find(const QStringList &path);
    const TBRegistryKey *Find(const QStringList &path) const;
    TBRegistryKey &FindOrCreate(const QStringList &path);
    bool IsEmpty() const { return ValueList.IsEmpty() && ChildList.IsEmpty(); }

    // Same names (as spelled), values and subkeys, in the same order.
    friend bool operator==(const TBRegistryKey &a, const TBRegistryKey &b);

private:
    void CopyFrom(const TBRegistryKey &other);

    TBNamedList<TBRegistryValue> ValueList;
    TBNamedList<std::unique_ptr<TBRegistryKey>> ChildList;
};

// Splits "SOFTWARE\Tallbeck\Portwend" into its names; empty parts (leading, trailing or doubled
// backslashes) are dropped.
QStringList TBSplitKeyPath(const QString &path);
