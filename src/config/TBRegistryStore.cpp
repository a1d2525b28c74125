#include "TBRegistryStore.h"

namespace {
std::shared_ptr<TBRegistryStore> &GlobalSlot() {
    static std::shared_ptr<TBRegistryStore> store = std::make_shared<TBMemoryStore>();
    return store;
}
} // namespace

TBRegistryStore &TBRegistryStore::Global() { return *GlobalSlot(); }

void TBRegistryStore::SetGlobal(std::shared_ptr<TBRegistryStore> store) { GlobalSlot() = std::move(store); }

bool TBMemoryStore::KeyExists(const QStringList &path) const {
    std::lock_guard guard(Lock);
    return const_cast<TBRegistryKey &>(Root).Find(path) != nullptr;
}

std::optional<TBRegistryValue> TBMemoryStore::ReadValue(const QStringList &path, const QString &name) const {
    std::lock_guard guard(Lock);
    const TBRegistryKey *key = const_cast<TBRegistryKey &>(Root).Find(path);
    const TBRegistryValue *value = key ? key->Value(name) : nullptr;
    return value ? std::optional(*value) : std::nullopt;
}

QStringList TBMemoryStore::ValueNames(const QStringList &path) const {
    std::lock_guard guard(Lock);
    const TBRegistryKey *key = const_cast<TBRegistryKey &>(Root).Find(path);
    return key ? key->ValueNames() : QStringList();
}

QStringList TBMemoryStore::SubkeyNames(const QStringList &path) const {
    std::lock_guard guard(Lock);
    const TBRegistryKey *key = const_cast<TBRegistryKey &>(Root).Find(path);
    return key ? key->ChildNames() : QStringList();
}

template <class Change> bool TBMemoryStore::Mutate(Change change) {
    std::lock_guard guard(Lock);
    TBRegistryKey changed(Root);
    if (!change(changed))
        return false;
    ++Writes;
    if (Writes == RefusedWrite || !Persist(changed))
        return false;
    Root = std::move(changed);
    return true;
}

bool TBMemoryStore::CreateKey(const QStringList &path) {
    if (path.isEmpty())
        return false;
    if (KeyExists(path))
        return true;
    return Mutate([&](TBRegistryKey &root) {
        root.FindOrCreate(path);
        return true;
    });
}

bool TBMemoryStore::WriteValue(const QStringList &path, const TBRegistryValue &value) {
    return Mutate([&](TBRegistryKey &root) {
        TBRegistryKey *key = root.Find(path);
        if (!key)
            return false;
        key->SetValue(value);
        return true;
    });
}

bool TBMemoryStore::DeleteValue(const QStringList &path, const QString &name) {
    return Mutate([&](TBRegistryKey &root) {
        TBRegistryKey *key = root.Find(path);
        return key && key->RemoveValue(name);
    });
}

bool TBMemoryStore::DeleteKey(const QStringList &path) {
    if (path.isEmpty())
        return false;
    return Mutate([&](TBRegistryKey &root) {
        TBRegistryKey *parent = root.Find(path.mid(0, path.size() - 1));
        return parent && parent->RemoveChild(path.last());
    });
}

void TBMemoryStore::RefuseNthWrite(int n) {
    std::lock_guard guard(Lock);
    RefusedWrite = n > 0 ? Writes + n : 0;
}

int TBMemoryStore::WriteCount() const {
    std::lock_guard guard(Lock);
    return Writes;
}

TBRegistryKey TBMemoryStore::Snapshot() const {
    std::lock_guard guard(Lock);
    return Root;
}

bool TBMemoryStore::Persist(const TBRegistryKey &) { return true; }

void TBMemoryStore::ReplaceRoot(TBRegistryKey root) {
    std::lock_guard guard(Lock);
    Root = std::move(root);
}
