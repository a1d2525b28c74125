#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

// File access for every file the program reads or rewrites: the settings store, the event log and the
// language files. Nothing here can block on a FIFO or a device, read without bound, follow a link that
// another user planted in a shared folder, or leave a half-written file behind.

enum class TBReadStatus { Ok, Missing, Unreadable, NotRegularFile, TooLarge };

struct TBReadResult {
    TBReadStatus Status = TBReadStatus::Missing;
    QByteArray Bytes; // the whole file when Status is Ok
    QString Error;    // the system's reason when Status is Unreadable
};

// Reads a regular file whole (through links, as the system follows them). A FIFO, a device, a socket
// or a folder is reported as NotRegularFile without waiting for it; a file above maxBytes as TooLarge
// without reading it.
TBReadResult TBReadFile(const QString &path, qint64 maxBytes);

struct TBReplaceOptions {
    bool Sync = true; // flush the bytes and the folder to the disk (the store); the log skips it
    // Mode of a file that did not exist yet: the user's alone, whatever the umask.
    unsigned NewFileMode = 0600;
    // A replaced file keeps its own mode; false: it gets NewFileMode too (a file that must stay private).
    bool KeepMode = true;
    // Write through a link at path (as TBWriteTarget says); false: a link there is refused (ELOOP).
    bool FollowLinks = true;
};

// Replaces the file's content in one step: the bytes go to a temporary file beside it, which is then
// renamed over it. A kill or a full disk at any moment leaves either the old or the new content, and
// the temporary file is removed by TBRemoveStaleTemporaries at the next start. A link is followed to
// its target unless it lies in a shared sticky folder and belongs to someone else (the kernel's rule
// for protected links). An existing file that the user may not write is left alone (false), as is
// anything that is not a regular file. error receives the reason of a false result.
// The new file is the user's: created with the user's own id, its mode set exactly (not masked by the umask).
bool TBReplaceFile(const QString &path, QByteArrayView bytes, const TBReplaceOptions &options = {},
                   QString *error = nullptr);

// Takes group and others' access away from the user's own regular file at path (through links);
// anything else is left alone. Never fails loudly: a refusal leaves the mode as it was.
void TBKeepPrivate(const QString &path);

// Removes the temporary files that TBReplaceFile left beside path when a process died half-way.
// A temporary file that a living process is still writing is locked by it and stays.
void TBRemoveStaleTemporaries(const QString &path);

// Where a write to path ends up: path itself, or the target of the links it names. None when a link
// on the way must not be followed (see TBReplaceFile) or the links go round in circles.
std::optional<QString> TBWriteTarget(const QString &path);

// Keeps the file at path aside under asidePath (replacing what was there), byte for byte, without
// needing to read it: a second name for the same file, or a copy where the file system has no second
// names. False when neither works.
bool TBKeepAside(const QString &path, const QString &asidePath);

// Test seam: called at each step of TBReplaceFile, in order, so that a test can stop the process there.
enum class TBReplaceStep { CreateTemporary, WriteBytes, Flush, Rename, FlushFolder };
void TBSetReplaceStepHook(std::function<void(TBReplaceStep)> hook);
