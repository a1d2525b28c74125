#pragma once
#include "TBRegistryStore.h"

#include <QString>

// The settings store kept in one registry-export text file (see TBRegFileFormat.h).
// Every write replaces the file atomically (temporary file, flush, rename) with mode 0600, because it
// holds the proxy credentials; a crash or a full disk never leaves a half-written file. When the file
// held anything that could not be read, the original is copied to "<file>.bad" before the first write
// replaces it, so nothing the user wrote is lost silently.
class TBRegistryFileStore : public TBMemoryStore {
public:
    explicit TBRegistryFileStore(QString fileName);

    QString FileName() const { return Path; }
    // True when the file existed but held lines (or bytes) that could not be read.
    bool HadUnreadableContent() const { return KeepBadCopy; }

    // $XDG_CONFIG_HOME/portwend/portwend.reg
    static QString DefaultFileName();

protected:
    bool Persist(const TBRegistryKey &newRoot) override;

private:
    void LoadFile();
    bool SaveBadCopy();

    QString Path;
    QByteArray OriginalBytes;
    bool KeepBadCopy = false;
};
