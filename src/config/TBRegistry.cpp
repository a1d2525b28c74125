/*
 * Implements the registry-style handle over a TBRegistryStore. Each path is resolved into a full
 * list of names that starts with the root key, opening a key stores that list in Current, and
 * every read, write and listing then passes Current to the store. Opening decides the read-only
 * mode from the access mask, and CanWrite checks it together with Current, so a handle opened by
 * OpenKeyReadOnly or with KEY_READ refuses all writes. The Def functions turn a missing or wrongly
 * typed value into the caller's default.
 */
#include "TBRegistry.h"

TBRegistry::TBRegistry(quint32 access, TBRegistryStore &store) : Store(store), Access(access) {}

QStringList TBRegistry::Resolve(const QString &path) const {
    // A leading backslash, or no open key, starts from the root key; otherwise the names are
    // appended to the current key. Example: with Current = {HKEY_LOCAL_MACHINE, SOFTWARE},
    // "Tallbeck" gives {HKEY_LOCAL_MACHINE, SOFTWARE, Tallbeck}, while "\SOFTWARE" gives
    // {HKEY_LOCAL_MACHINE, SOFTWARE}.
    QStringList full = path.startsWith(QLatin1Char('\\')) || !Current ? QStringList{RootKey} : *Current;
    full += TBSplitKeyPath(path);
    return full;
}

QString TBRegistry::CurrentPath() const {
    // Drops the root key's name, so the result reads relative to the hive, e.g.
    // "SOFTWARE\Tallbeck"; it is empty when no key is open.
    return Current ? Current->mid(1).join(QLatin1Char('\\')) : QString();
}

bool TBRegistry::OpenKeyReadOnly(const QString &path) {
    const QStringList full = Resolve(path);
    // A missing key leaves the current key and its mode unchanged.
    if (!Store.KeyExists(full))
        return false;
    Current = full;
    ReadOnlyOpen = true;
    return true;
}

bool TBRegistry::OpenKey(const QString &path, bool canCreate) {
    const QStringList full = Resolve(path);
    const bool exists = Store.KeyExists(full);
    // Creation is tried only when the caller asks for it and the handle has full access; a failed
    // create leaves the current key as it was.
    if (!exists && (!canCreate || Access != KEY_ALL_ACCESS || !Store.CreateKey(full)))
        return false;
    Current = full;
    // Opening an existing key with a weaker mask still succeeds, but it marks the handle
    // read-only.
    ReadOnlyOpen = Access != KEY_ALL_ACCESS;
    return true;
}

void TBRegistry::CloseKey() {
    Current.reset();
    ReadOnlyOpen = false;
}

std::optional<TBRegistryValue> TBRegistry::Read(const QString &name) const {
    return Current ? Store.ReadValue(*Current, name) : std::nullopt;
}

bool TBRegistry::ValueExists(const QString &name) const {
    return Read(name).has_value();
}

std::optional<qint32> TBRegistry::ReadInteger(const QString &name) const {
    const auto value = Read(name);
    if (!value || value->Kind != TBValueKind::DWord)
        return std::nullopt;
    // The stored 32-bit pattern is reinterpreted as signed, so 0xFFFFFFFF reads as -1.
    return qint32(value->DWord);
}

std::optional<bool> TBRegistry::ReadBool(const QString &name) const {
    const auto number = ReadInteger(name);
    // Any nonzero DWORD reads as true; a value of another kind reads as nothing, not as false.
    return number ? std::optional(*number != 0) : std::nullopt;
}

std::optional<QString> TBRegistry::ReadString(const QString &name) const {
    const auto value = Read(name);
    // Both plain and expandable strings are accepted; every other kind answers nothing.
    if (!value || (value->Kind != TBValueKind::String && value->Kind != TBValueKind::ExpandString))
        return std::nullopt;
    return value->Text;
}

bool TBRegistry::WriteInteger(const QString &name, qint32 value) {
    // CanWrite is checked first, so *Current is only dereferenced when a key is open.
    return CanWrite() && Store.WriteValue(*Current, TBRegistryValue::MakeDWord(name, quint32(value)));
}

bool TBRegistry::WriteBool(const QString &name, bool value) {
    return WriteInteger(name, value ? 1 : 0);
}

bool TBRegistry::WriteString(const QString &name, const QString &value) {
    return CanWrite() && Store.WriteValue(*Current, TBRegistryValue::MakeString(name, value));
}

QStringList TBRegistry::GetKeyNames() const {
    return Current ? Store.SubkeyNames(*Current) : QStringList();
}

bool TBRegistry::DeleteKey(const QString &path) {
    // Without an open key, a relative path would be resolved from the root key instead, so it is
    // refused.
    if (Access != KEY_ALL_ACCESS || (!Current && !path.startsWith(QLatin1Char('\\'))))
        return false;
    const QStringList full = Resolve(path);
    // A list of one name is the root key alone (for example from "\"), and it is never deleted.
    return full.size() > 1 && Store.DeleteKey(full);
}

QStringList TBRegistry::GetValueNames() const {
    return Current ? Store.ValueNames(*Current) : QStringList();
}

bool TBRegistry::DeleteValue(const QString &name) {
    return CanWrite() && Store.DeleteValue(*Current, name);
}

qint32 ReadIntegerDef(const TBRegistry &registry, const QString &name, qint32 defaultValue) {
    if (!registry.ValueExists(name))
        return defaultValue;
    // A value of another kind exists but reads as nothing, so value_or still yields the default.
    return registry.ReadInteger(name).value_or(defaultValue);
}

bool ReadBoolDef(const TBRegistry &registry, const QString &name, bool defaultValue) {
    if (!registry.ValueExists(name))
        return defaultValue;
    return registry.ReadBool(name).value_or(defaultValue);
}

QString ReadStringDef(const TBRegistry &registry, const QString &name, const QString &defaultValue) {
    if (!registry.ValueExists(name))
        return defaultValue;
    return registry.ReadString(name).value_or(defaultValue);
}
