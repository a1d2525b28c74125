#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// Value type codes of a language store (one byte in the file). Codes 0 and 7..255 carry no value.
enum LanguageValueType : quint8 {
    evtUnknown = 0,
    evtBoolean = 1,
    evtInt = 2,
    evtString = 3,
    evtMultiString = 4,
    evtBinary = 5,
    evtDouble = 6,
};

struct LanguageValue {
    quint8 Type = evtUnknown;
    bool Boolean = false;
    qint32 Integer = 0;
    double Double = 0;
    QByteArray Bytes;        // evtString (may hold zero bytes) and evtBinary
    QList<QByteArray> Lines; // evtMultiString

    // The value read as narrow text (see the header table of LanguageStore); none for codes 0 and 7..255.
    std::optional<QByteArray> ReadText() const;
};

// One node of the store: a key (section) holding entries in the order they were added, or a value.
// An entry keeps its name as spelled; lookups compare the folded name (see LanguageStore::FoldName)
// through an index, so finding or adding one of n entries does not cost a walk over all n.
// Entries are added through Append only.
class LanguageEntry {
public:
    LanguageEntry(QByteArray name, bool isKey);

    const QByteArray &Name() const { return EntryName; }
    bool IsKey = false;
    LanguageValue Value;
    std::vector<LanguageEntry> Entries;

    // First entry of that name of any kind / values only / keys only; nullptr when there is none.
    const LanguageEntry *FindEntry(QByteArrayView name) const;
    LanguageEntry *FindEntry(QByteArrayView name);
    const LanguageEntry *FindValue(QByteArrayView name) const;
    const LanguageEntry *FindKey(QByteArrayView name) const;
    LanguageEntry *FindKey(QByteArrayView name);
    LanguageEntry &Append(QByteArray name, bool isKey);

private:
    template <class Accept> const LanguageEntry *FindFirst(QByteArrayView name, Accept accept) const;

    QByteArray EntryName;
    QByteArray Folded;
    QHash<QByteArray, qsizetype> FirstByName; // folded name -> first entry of that name
    qsizetype NextSameName = -1;              // the next entry of the same name in the parent
};

// A language held whole in memory: a tree of named keys holding named values.
//
//   names   compare after trimming leading and trailing bytes 0..32 and folding a-z to A-Z (nothing else)
//   paths   names joined by "\"; a leading "\" (from the root) and one trailing "\" are ignored; an empty
//           component ("A\\B") names no key, nor does a path of more than MaxDepth names; the empty
//           path is the root
//   text    evtBoolean "true"/"false"; evtInt decimal; evtString the bytes up to the first zero byte;
//           evtMultiString every line followed by CR LF; evtBinary "454C ", the byte count in hex, a
//           space, then every byte as two hex digits and a space; evtDouble up to 15 significant digits
//
// A store is a plain value: copy it to change it while others read the original.
class LanguageStore {
public:
    LanguageStore();

    const LanguageEntry &Root() const { return RootKey; }
    LanguageEntry &Root() { return RootKey; }

    // The key at path; with create, missing keys are made (a value in the way becomes a key).
    // nullptr for a path with an empty component, or a missing key without create.
    LanguageEntry *OpenKey(QByteArrayView path, bool create);
    const LanguageEntry *FindKey(QByteArrayView path) const;

    // Value name in section read as narrow text; none when missing or not text.
    std::optional<QByteArray> ReadText(QByteArrayView section, QByteArrayView name) const;
    // The same decoded from strict UTF-8; "" when missing or not text.
    QString ReadString(QByteArrayView section, QByteArrayView name) const;
    // Adds an evtString value unless section holds a value of that name (also an empty one); the
    // section is created when missing. Returns whether a value was added.
    bool AddStringIfMissing(QByteArrayView section, QByteArrayView name, const QByteArray &utf8);

    static QByteArray FoldName(QByteArrayView name);

    // Keys nest no deeper than this, so no walk over a store (copying, freeing) runs out of stack.
    static constexpr qsizetype MaxDepth = 512;

private:
    static bool SplitPath(QByteArrayView path, QList<QByteArrayView> &names);

    LanguageEntry RootKey;
};
