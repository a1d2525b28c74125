#pragma once
#include "LanguageStore.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// The binary language file (".portwendlanguage"): a sequence of records up to the last byte, no header.
// Little-endian; a "string" is a 4-byte signed length n >= 0 followed by n bytes, no terminator.
//
//   KeyRecord     kind (1 byte, non-zero) | key path (string)
//   ValueRecord   kind (1 byte, 0) | value name (string) | type (1 byte) | size (int32) | payload (size bytes)
//
//   payload   evtBoolean 1 byte | evtInt int32 | evtString one string | evtMultiString strings until size
//             is used up | evtBinary int32 count m + m bytes | evtDouble IEEE-754 64-bit | others: nothing
//
// A KeyRecord makes its key (from the root, created when missing) the target of the values after it;
// values before the first KeyRecord belong to the root. A value named twice in one key keeps the last
// record's type and content. After a KeyRecord whose path has an empty component, every later value is
// passed over by its size and nothing more is stored, up to the end of the file.
//
// Rejected (no store): a file that cannot be read, is not a regular file (a FIFO is not waited for) or
// is larger than MaxLanguageFileBytes, a cut-off
// record, a negative length or size, a payload whose layout does not fill its size exactly (also a
// type code 0 or 7..255 with payload bytes). No read goes past the end, and no allocation is larger
// than the file.
inline constexpr qint64 MaxLanguageFileBytes = 16 * 1024 * 1024;

std::optional<LanguageStore> ParseLanguageFile(QByteArrayView bytes);
std::optional<LanguageStore> OpenLanguageFile(const QString &path);
