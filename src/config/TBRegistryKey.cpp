#include "TBRegistryKey.h"

#include <algorithm>

namespace {
bool SameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The number after "SMTP_", or nothing for any other name.
std::optional<qulonglong> ProfileNumber(const QString &name) {
    static const QString prefix = QStringLiteral("SMTP_");
    if (!name.startsWith(prefix, Qt::CaseInsensitive) || name.size() == prefix.size())
        return std::nullopt;
    bool ok = false;
    const QStringView digits = QStringView(name).mid(prefix.size());
    for (QChar c : digits)
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
    const qulonglong number = digits.toULongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

bool ChildOrder(const QString &a, const QString &b) {
    const auto na = ProfileNumber(a), nb = ProfileNumber(b);
    if (na && nb)
        return *na < *nb;
    if (na || nb)
        return bool(na);
    return a.compare(b, Qt::CaseInsensitive) < 0;
}
} // namespace

TBRegistryKey::TBRegistryKey(const TBRegistryKey &other) : Name(other.Name), Values(other.Values) {
    for (const auto &child : other.ChildKeys)
        ChildKeys.push_back(std::make_unique<TBRegistryKey>(*child));
}

TBRegistryKey &TBRegistryKey::operator=(const TBRegistryKey &other) {
    if (this != &other) {
        TBRegistryKey copy(other);
        Name = std::move(copy.Name);
        Values = std::move(copy.Values);
        ChildKeys = std::move(copy.ChildKeys);
    }
    return *this;
}

TBRegistryKey *TBRegistryKey::Child(const QString &name) const {
    for (const auto &child : ChildKeys)
        if (SameName(child->Name, name))
            return child.get();
    return nullptr;
}

TBRegistryKey &TBRegistryKey::ChildOrCreate(const QString &name) {
    if (TBRegistryKey *existing = Child(name))
        return *existing;
    ChildKeys.push_back(std::make_unique<TBRegistryKey>(name));
    return *ChildKeys.back();
}

bool TBRegistryKey::RemoveChild(const QString &name) {
    const auto it = std::find_if(ChildKeys.begin(), ChildKeys.end(),
                                 [&](const auto &child) { return SameName(child->Name, name); });
    if (it == ChildKeys.end())
        return false;
    ChildKeys.erase(it);
    return true;
}

QStringList TBRegistryKey::ChildNames() const {
    QStringList names;
    for (const auto &child : ChildKeys)
        names << child->Name;
    std::stable_sort(names.begin(), names.end(), ChildOrder);
    return names;
}

const TBRegistryValue *TBRegistryKey::Value(const QString &name) const {
    for (const TBRegistryValue &value : Values)
        if (SameName(value.Name, name))
            return &value;
    return nullptr;
}

void TBRegistryKey::SetValue(const TBRegistryValue &value) {
    for (TBRegistryValue &existing : Values) {
        if (SameName(existing.Name, value.Name)) {
            const QString keptName = existing.Name;
            existing = value;
            existing.Name = keptName;
            return;
        }
    }
    Values.append(value);
}

bool TBRegistryKey::RemoveValue(const QString &name) {
    for (qsizetype i = 0; i < Values.size(); ++i) {
        if (SameName(Values[i].Name, name)) {
            Values.removeAt(i);
            return true;
        }
    }
    return false;
}

QStringList TBRegistryKey::ValueNames() const {
    QStringList names;
    for (const TBRegistryValue &value : Values)
        names << value.Name;
    return names;
}

TBRegistryKey *TBRegistryKey::Find(const QStringList &path) {
    TBRegistryKey *key = this;
    for (const QString &name : path) {
        key = key->Child(name);
        if (!key)
            return nullptr;
    }
    return key;
}

TBRegistryKey &TBRegistryKey::FindOrCreate(const QStringList &path) {
    TBRegistryKey *key = this;
    for (const QString &name : path)
        key = &key->ChildOrCreate(name);
    return *key;
}

QStringList TBSplitKeyPath(const QString &path) { return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts); }
