#pragma once
#include "LanguageStore.h"

#include <QByteArray>

// Writes a store in the binary language-file layout (see OpenLanguageFile.h) the way producers do:
// depth first, a KeyRecord with the empty path for the root, the root's values, then each subkey with its
// full path (top level without a leading "\"), its values and its own subkeys. Key entries are not
// written as values.
QByteArray WriteLanguageFile(const LanguageStore &store);
