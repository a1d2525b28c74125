#include "TBRegistryFileStore.h"

#include "TBRegFileFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool WriteAtomically(const QString &path, const QByteArray &bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(OwnerOnly);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
} // namespace

TBRegistryFileStore::TBRegistryFileStore(QString fileName) : Path(std::move(fileName)) { LoadFile(); }

QString TBRegistryFileStore::DefaultFileName() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/portwend/portwend.reg");
}

void TBRegistryFileStore::LoadFile() {
    QFile file(Path);
    if (!file.exists())
        return;
    if (file.size() > MaxRegFileBytes || !file.open(QIODevice::ReadOnly)) {
        // Unreadable or absurdly large: start empty but keep the original aside before any save.
        KeepBadCopy = file.size() > MaxRegFileBytes;
        return;
    }
    OriginalBytes = file.read(MaxRegFileBytes + 1);
    TBRegParseResult parsed = ParseRegFile(OriginalBytes);
    KeepBadCopy = !parsed.Clean() && !OriginalBytes.trimmed().isEmpty();
    if (!KeepBadCopy)
        OriginalBytes.clear();
    ReplaceRoot(std::move(parsed.Root));
}

bool TBRegistryFileStore::SaveBadCopy() {
    const QString badPath = Path + QStringLiteral(".bad");
    if (OriginalBytes.isEmpty()) {
        QFile::remove(badPath);
        return QFile::copy(Path, badPath) && QFile::setPermissions(badPath, OwnerOnly);
    }
    return WriteAtomically(badPath, OriginalBytes);
}

bool TBRegistryFileStore::Persist(const TBRegistryKey &newRoot) {
    if (KeepBadCopy) {
        if (!SaveBadCopy())
            return false;
        KeepBadCopy = false;
        OriginalBytes.clear();
    }
    return WriteAtomically(Path, SerializeRegFile(newRoot));
}
