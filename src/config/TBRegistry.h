#pragma once
#include "TBRegistryStore.h"

#include <QString>
#include <QStringList>

#include <optional>

// Access masks of a registry handle, as the Windows registry numbers them.
inline constexpr quint32 KEY_READ = 0x20019;
inline constexpr quint32 KEY_ALL_ACCESS = 0xF003F;

// The root key every settings path lives under.
inline const QString HKEY_LOCAL_MACHINE = QStringLiteral("HKEY_LOCAL_MACHINE");

// The program's key, holding the settings, the ignore list and the profile subkeys.
inline const QString ProgramKeyPath = QStringLiteral("SOFTWARE\\Tallbeck\\Portwend");

// A handle on the settings store with one current key, in the manner of a registry handle.
// Reads answer nothing (std::nullopt / false) when there is no open key, the value is missing or of
// another kind; writes answer false when refused (read-only handle, no open key, store refusal).
// Paths starting with "\" are taken from the root key, others from the current key.
// A handle belongs to one thread at a time.
class TBRegistry {
public:
    explicit TBRegistry(quint32 access, TBRegistryStore &store = TBRegistryStore::Global());

    void SetRootKey(const QString &rootKey) { RootKey = rootKey; }
    // The store this handle reads and writes (to group writes in a TBStoreTransaction).
    TBRegistryStore &UsedStore() const { return Store; }
    bool OpenKeyReadOnly(const QString &path);
    bool OpenKey(const QString &path, bool canCreate);
    void CloseKey();
    bool HasCurrentKey() const { return Current.has_value(); }
    QString CurrentPath() const;

    bool ValueExists(const QString &name) const;
    std::optional<qint32> ReadInteger(const QString &name) const;
    std::optional<bool> ReadBool(const QString &name) const;
    std::optional<QString> ReadString(const QString &name) const;
    // The value whatever its kind; nothing when it is missing or no key is open.
    std::optional<TBRegistryValue> Read(const QString &name) const;

    bool WriteInteger(const QString &name, qint32 value);
    bool WriteBool(const QString &name, bool value);
    bool WriteString(const QString &name, const QString &value);

    QStringList GetKeyNames() const;
    bool DeleteKey(const QString &path);
    QStringList GetValueNames() const;
    bool DeleteValue(const QString &name);

private:
    QStringList Resolve(const QString &path) const;
    bool CanWrite() const { return Access == KEY_ALL_ACCESS && Current && !ReadOnlyOpen; }

    TBRegistryStore &Store;
    quint32 Access;
    QString RootKey = HKEY_LOCAL_MACHINE;
    std::optional<QStringList> Current; // full path from the store's root, hive first
    bool ReadOnlyOpen = false;
};

// Reads that never fail: the value when it exists and has the right kind, otherwise the default.
qint32 ReadIntegerDef(const TBRegistry &registry, const QString &name, qint32 defaultValue);
bool ReadBoolDef(const TBRegistry &registry, const QString &name, bool defaultValue);
QString ReadStringDef(const TBRegistry &registry, const QString &name, const QString &defaultValue = QString());
