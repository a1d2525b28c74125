/*
 * Implements the settings tree node: values and subkeys live in TBNamedList containers keyed by
 * name, and the subkeys are owned through unique_ptr. Copying, comparing and destroying walk the
 * tree with an explicit vector of pending nodes instead of recursing, and move assignment and
 * RemoveChild hand the discarded subtree to that destructor. Paths are lists of names that Find
 * and FindOrCreate walk one child at a time, and ChildNames sorts profile keys named SMTP_<n> by
 * number, ahead of all other names.
 */
#include "TBRegistryKey.h"

#include <algorithm>

namespace {
// The number after "SMTP_", or nothing for any other name.
std::optional<qulonglong> ProfileNumber(const QString &name) {
    static const QString prefix = QStringLiteral("SMTP_");
    // A bare "SMTP_" or any other prefix is not a profile; the prefix match ignores case, so
    // "smtp_3" counts.
    if (!name.startsWith(prefix, Qt::CaseInsensitive) || name.size() == prefix.size())
        return std::nullopt;
    bool ok = false;
    const QStringView digits = QStringView(name).mid(prefix.size());
    // isDigit also accepts digits from other scripts, so the code-point check keeps the suffix to
    // 0-9.
    for (QChar c : digits)
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
    const qulonglong number = digits.toULongLong(&ok);
    // A number too large for 64 bits makes toULongLong fail, so that name sorts as an ordinary
    // name.
    return ok ? std::optional(number) : std::nullopt;
}

// Example: SMTP_2 < SMTP_10 < Alpha < beta. Numbered profiles sort by number and come before
// unnumbered names, and the rest sort by name ignoring case.
bool ChildOrder(const QString &a, const QString &b) {
    const auto na = ProfileNumber(a), nb = ProfileNumber(b);
    if (na && nb)
        return *na < *nb;
    if (na || nb)
        return bool(na);
    return a.compare(b, Qt::CaseInsensitive) < 0;
}
} // namespace

TBRegistryKey::TBRegistryKey(const TBRegistryKey &other) {
    CopyFrom(other);
}

TBRegistryKey &TBRegistryKey::operator=(const TBRegistryKey &other) {
    if (this != &other) {
        // The copy is built first and then moved in, so a throwing copy leaves *this untouched and
        // the old tree goes through the move assignment's teardown.
        TBRegistryKey copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TBRegistryKey &TBRegistryKey::operator=(TBRegistryKey &&other) noexcept {
    if (this != &other) {
        // Moving the old contents into a local hands them to the iterative destructor. Because old
        // dies only after the moves below, this also works when other lies inside the tree being
        // replaced.
        TBRegistryKey old(std::move(*this)); // torn down by the iterative destructor
        Name = std::move(other.Name);
        ValueList = std::move(other.ValueList);
        ChildList = std::move(other.ChildList);
    }
    return *this;
}

TBRegistryKey::~TBRegistryKey() {
    // Detach every descendant before it dies, so no destructor runs another one inside itself.
    std::vector<std::unique_ptr<TBRegistryKey>> doomed = ChildList.TakeAll();
    // Each popped key has its children taken before it is freed, so it dies childless; memory use
    // grows with the number of keys, not with their depth.
    while (!doomed.empty()) {
        std::unique_ptr<TBRegistryKey> key = std::move(doomed.back());
        doomed.pop_back();
        for (auto &child : key->ChildList.TakeAll())
            doomed.push_back(std::move(child));
    }
}

void TBRegistryKey::CopyFrom(const TBRegistryKey &other) {
    // Each pending pair is a source node and its already created copy; a child is created empty
    // and filled in when its pair is popped.
    std::vector<std::pair<const TBRegistryKey *, TBRegistryKey *>> pending{{&other, this}};
    while (!pending.empty()) {
        const TBRegistryKey *from = pending.back().first;
        TBRegistryKey *to = pending.back().second;
        pending.pop_back();
        to->Name = from->Name;
        // The copy keeps the source's insertion order of both values and children.
        from->ValueList.ForEach([&](const TBRegistryValue &value) { to->ValueList.Add(value.Name, value); });
        from->ChildList.ForEach([&](const std::unique_ptr<TBRegistryKey> &child) {
            auto &made = to->ChildList.Add(child->Name, std::make_unique<TBRegistryKey>(child->Name));
            pending.emplace_back(child.get(), made.get());
        });
    }
}

bool operator==(const TBRegistryKey &a, const TBRegistryKey &b) {
    std::vector<std::pair<const TBRegistryKey *, const TBRegistryKey *>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [left, right] = pending.back();
        pending.pop_back();
        // Values compare as ordered lists, so the same values added in another order make the keys
        // unequal; names compare case-sensitively here, although lookups ignore case.
        if (left->Name != right->Name || left->Values() != right->Values())
            return false;
        const auto leftChildren = left->Children(), rightChildren = right->Children();
        if (leftChildren.size() != rightChildren.size())
            return false;
        // Children are paired by position, not by name.
        for (size_t i = 0; i < leftChildren.size(); ++i)
            pending.emplace_back(leftChildren[i], rightChildren[i]);
    }
    return true;
}

TBRegistryKey *TBRegistryKey::Child(const QString &name) const {
    const auto *child = ChildList.Find(name);
    return child ? child->get() : nullptr;
}

TBRegistryKey &TBRegistryKey::ChildOrCreate(const QString &name) {
    if (TBRegistryKey *existing = Child(name))
        return *existing;
    // A new child keeps the case of the name as it was given.
    return *ChildList.Add(name, std::make_unique<TBRegistryKey>(name));
}

bool TBRegistryKey::RemoveChild(const QString &name) {
    // Moved out first so that the removed subtree is torn down by the iterative destructor.
    std::unique_ptr<TBRegistryKey> removed;
    if (auto *child = ChildList.Find(name))
        removed = std::move(*child);
    return ChildList.Remove(name);
}

QStringList TBRegistryKey::ChildNames() const {
    QStringList names;
    names.reserve(ChildList.Size());
    ChildList.ForEach([&](const std::unique_ptr<TBRegistryKey> &child) { names << child->Name; });
    // stable_sort keeps insertion order among names that compare equal, such as SMTP_1 and
    // SMTP_01.
    std::stable_sort(names.begin(), names.end(), ChildOrder);
    return names;
}

std::vector<const TBRegistryKey *> TBRegistryKey::Children() const {
    std::vector<const TBRegistryKey *> children;
    children.reserve(size_t(ChildList.Size()));
    ChildList.ForEach([&](const std::unique_ptr<TBRegistryKey> &child) { children.push_back(child.get()); });
    return children;
}

const TBRegistryValue *TBRegistryKey::Value(const QString &name) const {
    return ValueList.Find(name);
}

void TBRegistryKey::SetValue(const TBRegistryValue &value) {
    if (TBRegistryValue *existing = ValueList.Find(value.Name)) {
        // Replacing keeps the existing spelling: writing "port" over "Port" changes the data, but
        // the name stays "Port".
        const QString keptName = existing->Name;
        *existing = value;
        existing->Name = keptName;
        return;
    }
    ValueList.Add(value.Name, value);
}

bool TBRegistryKey::RemoveValue(const QString &name) {
    return ValueList.Remove(name);
}

QStringList TBRegistryKey::ValueNames() const {
    QStringList names;
    names.reserve(ValueList.Size());
    ValueList.ForEach([&](const TBRegistryValue &value) { names << value.Name; });
    return names;
}

QList<TBRegistryValue> TBRegistryKey::Values() const {
    QList<TBRegistryValue> values;
    values.reserve(ValueList.Size());
    ValueList.ForEach([&](const TBRegistryValue &value) { values << value; });
    return values;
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

const TBRegistryKey *TBRegistryKey::Find(const QStringList &path) const {
    // The const overload reuses the non-const walk, which does not modify the tree.
    return const_cast<TBRegistryKey *>(this)->Find(path);
}

TBRegistryKey &TBRegistryKey::FindOrCreate(const QStringList &path) {
    TBRegistryKey *key = this;
    // Missing keys along the way are created; an empty path returns this key itself.
    for (const QString &name : path)
        key = &key->ChildOrCreate(name);
    return *key;
}

QStringList TBSplitKeyPath(const QString &path) {
    // A path made only of backslashes yields an empty list, which Resolve turns into the root key
    // alone.
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}
