#pragma once
#include "LanguageStore.h"

#include <QByteArray>

// Writes a store as the language text source that LanguageSourceReader reads back to the same store:
//
//   Name=text                    evtString (UTF-8; escapes in LanguageSourceEscapes.h)
//   Name:bool=true               evtBoolean (true/false)
//   Name:int=-12                 evtInt
//   Name:double=0.1              evtDouble (shortest form that reads back to the same number)
//   Name:binary=0A FF 00         evtBinary (each byte two hex digits, single spaces)
//   Name:multi=                  evtMultiString; its lines follow, each as "+line"
//   Name:type7=                  the codes 0 and 7..255, which hold no data
//
// The root's values come first, without a header; then every key depth first as "[Path]" (nested
// names joined with "\\"), its values, and its subkeys. A blank line goes before each header.
QByteArray WriteLanguageSource(const LanguageStore &store);
