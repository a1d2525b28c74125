#pragma once
#include "TBRegistryKey.h"

#include <QByteArray>

// The settings file: the text export format of the Windows registry editor, so that a user can read
// and edit it and import it on Windows.
//
//   Windows Registry Editor Version 5.00          header (or "REGEDIT4")
//                                                 blank lines and lines starting with ';' are ignored
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Tallbeck\Portwend]     a key, by its full path
//   "Language"="English"                          string; \\ and \" are the only escapes
//   "Port"=dword:00000019                         32-bit value, hexadecimal
//   "Path"=hex(2):25,00,41,00,00,00               expandable string, UTF-16LE bytes
//   "Note"=hex(1):41,00,0a,00,00,00               string with control characters, UTF-16LE bytes
//   "Blob"=hex:01,02,\                            other kinds: hex(<type>) or hex (binary);
//     03,04                                       a trailing backslash continues the bytes
//   @="..."                                       the key's unnamed value
//
// Written as UTF-8 without a byte-order mark, LF line ends. Read: UTF-8 (with or without BOM) or
// UTF-16LE with BOM, LF or CR LF. Deletion entries ("[-...]", "=-") are not accepted in a settings file.
struct TBRegParseResult {
    TBRegistryKey Root;
    bool HeaderFound = false; // false: the bytes are not a settings file at all
    int SkippedLines = 0;     // lines that could not be parsed and were left out
    bool Clean() const { return HeaderFound && SkippedLines == 0; }
};

// Largest settings file that is read; anything bigger is not a settings file.
inline constexpr qsizetype MaxRegFileBytes = 16 * 1024 * 1024;
// Deepest key path that is read, as deep as the Windows registry nests keys; a deeper section line
// is unreadable.
inline constexpr qsizetype MaxKeyDepth = 512;

TBRegParseResult ParseRegFile(const QByteArray &bytes);
// One value as the file writes it ("Name"=data), on one line: for telling a user what was found.
QString RegValueLine(const TBRegistryValue &value);
QByteArray SerializeRegFile(const TBRegistryKey &root);
