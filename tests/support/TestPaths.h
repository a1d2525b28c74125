#pragma once
#include <QString>

// Folders of the source tree and of the build, for tests that need fixtures or the built program.
inline QString SourceDir() {
    return QStringLiteral(PORTWEND_SOURCE_DIR);
}
inline QString BinaryDir() {
    return QStringLiteral(PORTWEND_BINARY_DIR);
}
inline QString TestDataDir() {
    return SourceDir() + QStringLiteral("/tests/data");
}
