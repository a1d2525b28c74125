#pragma once
#include "TBRegistryKey.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

// The hierarchical key/value store behind TBRegistry. Paths are lists of key names from the root,
// whose children are the hives ("HKEY_LOCAL_MACHINE"). Every write is all-or-nothing: it either
// changes the store (and, for a persistent backend, the medium) or returns false and changes nothing.
// Thread-safe; in practice only the main thread uses it.
class TBRegistryStore {
public:
    virtual ~TBRegistryStore() = default;

    virtual bool KeyExists(const QStringList &path) const = 0;
    virtual std::optional<TBRegistryValue> ReadValue(const QStringList &path, const QString &name) const = 0;
    virtual QStringList ValueNames(const QStringList &path) const = 0;
    virtual QStringList SubkeyNames(const QStringList &path) const = 0;

    virtual bool CreateKey(const QStringList &path) = 0;
    virtual bool WriteValue(const QStringList &path, const TBRegistryValue &value) = 0;
    virtual bool DeleteValue(const QStringList &path, const QString &name) = 0;
    virtual bool DeleteKey(const QStringList &path) = 0;

    // The store the program's registry handles use unless told otherwise (set once at start-up).
    static TBRegistryStore &Global();
    static void SetGlobal(std::shared_ptr<TBRegistryStore> store);
};

// A store held in memory. Tests use it directly; RefuseNthWrite makes it refuse one chosen write,
// the way a registry refuses a write without access rights.
class TBMemoryStore : public TBRegistryStore {
public:
    TBMemoryStore() = default;
    explicit TBMemoryStore(TBRegistryKey root) : Root(std::move(root)) {}

    bool KeyExists(const QStringList &path) const override;
    std::optional<TBRegistryValue> ReadValue(const QStringList &path, const QString &name) const override;
    QStringList ValueNames(const QStringList &path) const override;
    QStringList SubkeyNames(const QStringList &path) const override;

    bool CreateKey(const QStringList &path) override;
    bool WriteValue(const QStringList &path, const TBRegistryValue &value) override;
    bool DeleteValue(const QStringList &path, const QString &name) override;
    bool DeleteKey(const QStringList &path) override;

    // The n-th write from now (1 = the next one) is refused; the writes before and after succeed.
    void RefuseNthWrite(int n);
    int WriteCount() const;
    TBRegistryKey Snapshot() const;

protected:
    // Called with the tree as it will be after a write; false refuses the write.
    virtual bool Persist(const TBRegistryKey &newRoot);
    void ReplaceRoot(TBRegistryKey root);

private:
    template <class Change> bool Mutate(Change change);

    mutable std::recursive_mutex Lock;
    TBRegistryKey Root;
    int Writes = 0;
    int RefusedWrite = 0;
};
