/*
 * Implements the in-memory registry store and the process-wide slot behind Global. Reads go
 * through Visible, so inside a transaction they see the working copy once a write has made one,
 * and the committed Root otherwise. Every write goes through Mutate, which copies Root into
 * Working on the first write and counts the write against the refusal and hook settings. With a
 * transaction open, Mutate leaves the change for CommitTransaction; with none open, it persists
 * and commits the change at once. Depth counts nesting, only the outermost commit persists Working
 * and replaces Root, and a rollback at any depth fails the whole transaction.
 */
#include "TBRegistryStore.h"

namespace {
std::shared_ptr<TBRegistryStore> &GlobalSlot() {
    // The slot starts with an empty memory store, so Global works before SetGlobal is ever called.
    static std::shared_ptr<TBRegistryStore> store = std::make_shared<TBMemoryStore>();
    return store;
}
} // namespace

TBRegistryStore &TBRegistryStore::Global() {
    return *GlobalSlot();
}

void TBRegistryStore::SetGlobal(std::shared_ptr<TBRegistryStore> store) {
    GlobalSlot() = std::move(store);
}

bool TBMemoryStore::KeyExists(const QStringList &path) const {
    std::lock_guard guard(Lock);
    return Visible().Find(path) != nullptr;
}

std::optional<TBRegistryValue> TBMemoryStore::ReadValue(const QStringList &path, const QString &name) const {
    std::lock_guard guard(Lock);
    const TBRegistryKey *key = Visible().Find(path);
    const TBRegistryValue *value = key ? key->Value(name) : nullptr;
    return value ? std::optional(*value) : std::nullopt;
}

QStringList TBMemoryStore::ValueNames(const QStringList &path) const {
    std::lock_guard guard(Lock);
    const TBRegistryKey *key = Visible().Find(path);
    return key ? key->ValueNames() : QStringList();
}

QStringList TBMemoryStore::SubkeyNames(const QStringList &path) const {
    std::lock_guard guard(Lock);
    const TBRegistryKey *key = Visible().Find(path);
    return key ? key->ChildNames() : QStringList();
}

void TBMemoryStore::BeginTransaction() {
    std::lock_guard guard(Lock);
    // Only the outermost begin clears Failed and any leftover working copy; nested begins just
    // deepen the count.
    if (Depth++ == 0) {
        Failed = false;
        Working.reset();
    }
}

bool TBMemoryStore::CommitTransaction() {
    std::lock_guard guard(Lock);
    if (Depth == 0)
        return false;
    // An inner commit only reports whether the transaction has failed so far; Root is untouched
    // until Depth is back at 0.
    if (--Depth > 0)
        return !Failed;
    bool kept = !Failed;
    // A transaction that wrote nothing has no Working, so it persists nothing, adds no commit and
    // returns true unless it failed.
    if (kept && Working) {
        kept = Persist(*Working);
        if (kept) {
            Root = std::move(*Working);
            ++Commits;
        }
    }
    Working.reset();
    return kept;
}

void TBMemoryStore::RollbackTransaction() {
    std::lock_guard guard(Lock);
    if (Depth == 0)
        return;
    // Failed makes every later write of the enclosing transaction answer false, and its outermost
    // commit keeps Root as it was.
    Failed = true;
    if (--Depth == 0)
        Working.reset();
}

// Applies one write to the transaction's working copy (the first write of a transaction makes it), or,
// outside a transaction, commits it at once. A change that finds nothing to change answers false
// without failing the transaction; a refused write fails it.
template <class Change> bool TBMemoryStore::Mutate(Change change) {
    std::lock_guard guard(Lock);
    const bool ownTransaction = Depth == 0;
    if (!ownTransaction && Failed)
        return false;
    if (!Working)
        Working = Root;
    bool kept = change(*Working);
    if (kept) {
        ++Writes;
        if (WriteHook)
            WriteHook(Writes);
        // Example: with Writes at 4, RefuseNthWrite(2) sets RefusedWrite to 6. The 5th write is
        // kept, while the 6th is applied to Working, seen by the hook, and then reported false,
        // failing the transaction.
        if (Writes == RefusedWrite) {
            Failed = true;
            kept = false;
        }
    }
    if (!ownTransaction)
        return kept;
    // When Persist refuses, Working is dropped and Root keeps its old content.
    if (kept && (kept = Persist(*Working))) {
        Root = std::move(*Working);
        ++Commits;
    }
    Working.reset();
    return kept;
}

bool TBMemoryStore::CreateKey(const QStringList &path) {
    if (path.isEmpty())
        return false;
    // An existing key answers true without Mutate, so it is neither counted as a write nor
    // committed.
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
        // Example: {"HKEY_LOCAL_MACHINE", "Soft"} looks up {"HKEY_LOCAL_MACHINE"} and removes its
        // child "Soft"; a missing parent or child answers false without failing the transaction.
        TBRegistryKey *parent = root.Find(path.mid(0, path.size() - 1));
        return parent && parent->RemoveChild(path.last());
    });
}

void TBMemoryStore::RefuseNthWrite(int n) {
    std::lock_guard guard(Lock);
    // The target is absolute against the running Writes counter, so n counts from now; n <= 0
    // stores 0, which no incremented count equals.
    RefusedWrite = n > 0 ? Writes + n : 0;
}

void TBMemoryStore::SetWriteHook(std::function<void(int)> hook) {
    std::lock_guard guard(Lock);
    WriteHook = std::move(hook);
}

int TBMemoryStore::WriteCount() const {
    std::lock_guard guard(Lock);
    return Writes;
}

int TBMemoryStore::CommitCount() const {
    std::lock_guard guard(Lock);
    return Commits;
}

TBRegistryKey TBMemoryStore::Snapshot() const {
    std::lock_guard guard(Lock);
    return Root;
}

// The memory store accepts every commit; an override may refuse one.
bool TBMemoryStore::Persist(const TBRegistryKey &) {
    return true;
}

// Sets the committed tree directly, bypassing transactions, Persist and the commit count.
void TBMemoryStore::ReplaceRoot(TBRegistryKey root) {
    std::lock_guard guard(Lock);
    Root = std::move(root);
}
