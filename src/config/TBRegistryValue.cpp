/*
 * Builds a named DWORD or string value; the fields the kind does not use keep their defaults, so
 * values built alike compare equal.
 */
#include "TBRegistryValue.h"

TBRegistryValue TBRegistryValue::MakeDWord(const QString &name, quint32 value) {
    TBRegistryValue v;
    v.Name = name;
    v.Kind = TBValueKind::DWord;
    v.DWord = value;
    return v;
}

TBRegistryValue TBRegistryValue::MakeString(const QString &name, const QString &text) {
    TBRegistryValue v;
    v.Name = name;
    v.Kind = TBValueKind::String;
    v.Text = text;
    return v;
}
