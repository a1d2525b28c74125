#pragma once
#include "TBRegistryKey.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The hierarchical key/value store behind TBRegistry. Paths are lists of key names from the root,
// whose children are the hives ("HKEY_LOCAL_MACHINE"). Thread-safe; in practice only the main thread
// writes.
//
// Writes are grouped in transactions. Between BeginTransaction and CommitTransaction every write
// changes a working copy that all reads see; the commit makes the whole group one change of the
// medium (for a file, one atomic replacement), or none at all. A refused write fails its whole
// transaction: it and every later write of it answer false, and the commit keeps the store as it was.
// A write outside a transaction is a transaction of its own. Transactions nest; the outermost commit
// counts.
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

    virtual void BeginTransaction() = 0;
    // True when every write of the transaction was kept (also when there was none).
    virtual bool CommitTransaction() = 0;
    virtual void RollbackTransaction() = 0;

    // The store the program's registry handles use unless told otherwise (set once at start-up).
    static TBRegistryStore &Global();
    static void SetGlobal(std::shared_ptr<TBRegistryStore> store);
};

// A transaction for one scope: committed by Commit, rolled back when the scope ends without it.
class TBStoreTransaction {
public:
    explicit TBStoreTransaction(TBRegistryStore &store) : Store(store) { Store.BeginTransaction(); }
    ~TBStoreTransaction() {
        if (Open)
            Store.RollbackTransaction();
    }
    TBStoreTransaction(const TBStoreTransaction &) = delete;
    TBStoreTransaction &operator=(const TBStoreTransaction &) = delete;

    bool Commit() {
        Open = false;
        return Store.CommitTransaction();
    }

private:
    TBRegistryStore &Store;
    bool Open = true;
};

// A store held in memory. Tests use it directly. RefuseNthWrite makes it refuse one chosen write, the
// way a registry refuses a write without access rights; SetWriteHook sees every write by its number
// (a test may end the process there).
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

    void BeginTransaction() override;
    bool CommitTransaction() override;
    void RollbackTransaction() override;

    // The n-th write from now (1 = the next one) is refused; the writes before and after succeed.
    void RefuseNthWrite(int n);
    void SetWriteHook(std::function<void(int writeNumber)> hook);
    int WriteCount() const;
    // How often the committed content changed (for a file store: how often the file was replaced).
    int CommitCount() const;
    // The committed content.
    TBRegistryKey Snapshot() const;

protected:
    // Called once per commit with the tree as it will be; false refuses the whole commit.
    virtual bool Persist(const TBRegistryKey &newRoot);
    void ReplaceRoot(TBRegistryKey root);

private:
    template <class Change> bool Mutate(Change change);
    const TBRegistryKey &Visible() const { return Working ? *Working : Root; }

    mutable std::recursive_mutex Lock;
    TBRegistryKey Root;
    std::optional<TBRegistryKey> Working; // the open transaction's content, once it wrote
    int Depth = 0;
    bool Failed = false;
    int Writes = 0;
    int Commits = 0;
    int RefusedWrite = 0;
    std::function<void(int)> WriteHook;
};
