#pragma once
#include "TBRegistryStore.h"

#include <QString>

// Why a settings file could not be used as it stands.
enum class TBStoreProblem {
    None,
    Unreadable,       // exists, but the system refuses to read it
    NotRegularFile,   // a folder, a FIFO, a device or a socket
    TooLarge,         // larger than MaxRegFileBytes
    NotSettings,      // no settings file at all
    PartlyUnreadable, // a settings file with lines (or bytes) that could not be read
};

// The settings store kept in one registry-export text file (see TBRegFileFormat.h).
// Each commit replaces the file atomically (TBReplaceFile: temporary file, flush, rename) with mode
// 0600, because it holds the proxy credentials; a kill or a full disk never leaves a half-written
// file, and temporary files of a process that died are removed when the store is opened.
// A file that cannot be used as it stands never blocks opening (a FIFO is not waited for), and is
// never replaced without being kept aside first: at opening, the original is kept as "<file>.bad"
// (see TBKeepAside) and the store starts with what could be read. A file that is not a regular file
// is never replaced at all.
class TBRegistryFileStore : public TBMemoryStore {
public:
    explicit TBRegistryFileStore(QString fileName);

    QString FileName() const { return Path; }
    TBStoreProblem Problem() const { return FoundProblem; }
    // The system's reason for an unreadable file, if it gave one.
    QString ProblemDetail() const { return Detail; }
    // Where the unusable original is kept; empty when there is none (yet).
    QString BadCopyFileName() const { return BadCopyMade ? BadPath() : QString(); }
    // True when the file existed but held lines (or bytes) that could not be read.
    bool HadUnreadableContent() const { return FoundProblem != TBStoreProblem::None; }
    // The reason the last commit was refused by the file system.
    QString LastWriteError() const { return WriteError; }

    // $XDG_CONFIG_HOME/portwend/portwend.reg
    static QString DefaultFileName();

protected:
    bool Persist(const TBRegistryKey &newRoot) override;

private:
    void LoadFile();
    bool KeepBadCopy();
    QString BadPath() const { return Path + QStringLiteral(".bad"); }

    QString Path;
    TBStoreProblem FoundProblem = TBStoreProblem::None;
    QString Detail;
    bool BadCopyMade = false;
    QString WriteError;
};
