/*
 * Loads the settings file into the in-memory store when constructed and writes the whole tree back
 * on each persist. Construction first removes leftover temporary files of both the file and its
 * .bad copy, then reads and parses the file. Any problem found is recorded, and the original is
 * copied aside before anything can overwrite it. Persist refuses to write over a non-regular file
 * or over an unusable file that could not be kept aside; otherwise it replaces the file with the
 * serialized tree.
 */
#include "TBRegistryFileStore.h"

#include "TBFileAccess.h"
#include "TBRegFileFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

TBRegistryFileStore::TBRegistryFileStore(QString fileName) : Path(std::move(fileName)) {
    TBRemoveStaleTemporaries(Path);
    TBRemoveStaleTemporaries(BadPath());
    LoadFile();
}

QString TBRegistryFileStore::DefaultFileName() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/portwend/portwend.reg");
}

void TBRegistryFileStore::LoadFile() {
    // The read is capped at MaxRegFileBytes, so an oversized file is reported instead of loaded.
    TBReadResult file = TBReadFile(Path, MaxRegFileBytes);
    switch (file.Status) {
    case TBReadStatus::Missing:
        // Having no file yet is not a problem: the store starts empty and the first commit creates
        // the file.
        return;
    case TBReadStatus::Unreadable:
        FoundProblem = TBStoreProblem::Unreadable;
        Detail = file.Error;
        break;
    case TBReadStatus::NotRegularFile:
        FoundProblem = TBStoreProblem::NotRegularFile;
        return; // nothing to keep aside, and it is never replaced
    case TBReadStatus::TooLarge:
        FoundProblem = TBStoreProblem::TooLarge;
        break;
    case TBReadStatus::Ok: {
        TBKeepPrivate(Path);
        TBRegParseResult parsed = ParseRegFile(file.Bytes);
        // Content of only whitespace counts as an empty file, not a problem. Otherwise a missing
        // header means the bytes are not settings, and skipped lines mean the file is partly
        // unreadable.
        if (!parsed.Clean() && !file.Bytes.trimmed().isEmpty())
            FoundProblem = parsed.HeaderFound ? TBStoreProblem::PartlyUnreadable : TBStoreProblem::NotSettings;
        // The lines that did parse are kept, even when the file is flagged.
        ReplaceRoot(std::move(parsed.Root));
        break;
    }
    }
    if (FoundProblem != TBStoreProblem::None)
        KeepBadCopy();
}

bool TBRegistryFileStore::KeepBadCopy() {
    // Tried until it succeeds once; after that the success is remembered and TBKeepAside is not
    // called again.
    BadCopyMade = BadCopyMade || TBKeepAside(Path, BadPath());
    return BadCopyMade;
}

bool TBRegistryFileStore::Persist(const TBRegistryKey &newRoot) {
    if (FoundProblem == TBStoreProblem::NotRegularFile) {
        WriteError = QStringLiteral("not a regular file");
        return false;
    }
    // A keep-aside that failed at loading is retried here, before the unusable original would be
    // overwritten.
    if (FoundProblem != TBStoreProblem::None && !KeepBadCopy()) {
        WriteError = QStringLiteral("no copy of the unusable file could be kept");
        return false;
    }
    // The parent folder may not exist yet at the first save.
    QDir().mkpath(QFileInfo(Path).absolutePath());
    TBReplaceOptions options;
    options.KeepMode = false; // it holds the proxy password: the user's alone, whoever made it readable
    return TBReplaceFile(Path, SerializeRegFile(newRoot), options, &WriteError);
}
