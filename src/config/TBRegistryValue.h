#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// One named value of a settings key. The kinds mirror the registry's: a 32-bit DWORD, a string, an
// expandable string (read literally), and every other kind, kept as raw bytes with its type number so
// that a file written by another tool survives a load and save unchanged.
enum class TBValueKind { DWord, String, ExpandString, Other };

struct TBRegistryValue {
    QString Name;
    TBValueKind Kind = TBValueKind::String;
    quint32 DWord = 0;
    QString Text;
    int OtherType = 3; // registry type number when Kind is Other (3 = binary)
    QByteArray OtherBytes;

    static TBRegistryValue MakeDWord(const QString &name, quint32 value);
    static TBRegistryValue MakeString(const QString &name, const QString &text);

    friend bool operator==(const TBRegistryValue &, const TBRegistryValue &) = default;
};
