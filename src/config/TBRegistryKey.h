#pragma once
#include "TBRegistryValue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// A node of the settings tree: a named key holding values and subkeys, both in insertion order.
// Names compare case-insensitively and keep the case they were created with.
class TBRegistryKey {
public:
    TBRegistryKey() = default;
    explicit TBRegistryKey(QString name) : Name(std::move(name)) {}
    TBRegistryKey(const TBRegistryKey &other);
    TBRegistryKey &operator=(const TBRegistryKey &other);

    QString Name;
    QList<TBRegistryValue> Values;

    TBRegistryKey *Child(const QString &name) const;
    TBRegistryKey &ChildOrCreate(const QString &name);
    bool RemoveChild(const QString &name);
    // Subkey names sorted so that "SMTP_<n>" names come first by their number, everything else after
    // them by name: a list of more than ten profiles reads back in the order it was saved.
    QStringList ChildNames() const;
    const std::vector<std::unique_ptr<TBRegistryKey>> &Children() const { return ChildKeys; }

    const TBRegistryValue *Value(const QString &name) const;
    void SetValue(const TBRegistryValue &value);
    bool RemoveValue(const QString &name);
    QStringList ValueNames() const;

    // Walks a path of names from this key; nullptr when a key on the way is missing.
    TBRegistryKey *Find(const QStringList &path);
    TBRegistryKey &FindOrCreate(const QStringList &path);
    bool IsEmpty() const { return Values.isEmpty() && ChildKeys.empty(); }

private:
    std::vector<std::unique_ptr<TBRegistryKey>> ChildKeys;
};

// Splits "SOFTWARE\Tallbeck\Portwend" into its names; empty parts (leading, trailing or doubled
// backslashes) are dropped.
QStringList TBSplitKeyPath(const QString &path);
