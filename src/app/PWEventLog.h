#pragma once
#include "PWLogFileWriter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <mutex>

// What the log needs of the settings, copied in by the controller whenever the settings change, so
// that relay threads never read the settings object while the dialog edits it.
struct PWLogOptions {
    qint32 MaxRows = 2000; // LoggMaxRows; below 0 counts as 0
    bool WriteFile = false;
    QString FileName; // a name without a folder goes into PWSettings::StateFolder(); empty: the default file
};

// The event log: time-stamped lines in memory (LogLines) and, when enabled, in a capped text file
// with CR LF line ends (see PWLogFileWriter, which alone touches the file and the echo stream, on a
// thread of its own). One lock serialises the memory list's writers and readers, and hands the lines
// to the writer in the same order. Control characters in a line (from a web answer, a peer, an error
// text or a translation) are shown escaped ("\x0A"), so no text can forge or split a line.
class PWEventLog {
public:
    using Clock = std::function<QDateTime()>;
    using FormatSource = std::function<QString()>;

    static inline const QString DefaultDateFormat = QStringLiteral("yy-mm-dd hh:mm:ss");

    // clock: the time of each line (local time by default); dateFormat: the time-stamp layout
    // (DefaultDateFormat when absent or empty).
    explicit PWEventLog(Clock clock = {}, FormatSource dateFormat = {});

    void SetOptions(const PWLogOptions &options);
    void SetDateFormatSource(FormatSource dateFormat);
    // Also print every line to this stream, flushed (headless mode). nullptr stops it.
    void SetEcho(std::FILE *stream);

    // Appends "<time stamp> <text>". Any thread; never throws; never waits on the disk; file errors
    // only skip the file.
    void AddLog(const QString &text) noexcept;
    // Waits until every line so far is in the file and echoed (or failed to be).
    void Flush();

    QStringList LogLines() const;
    qsizetype LineCount() const;
    // How many lines were ever appended. Unlike LineCount it keeps rising once the cap is reached, so a
    // reader that remembers it sees every new line. Any thread.
    quint64 AppendedCount() const;
    QString ResolvedFileName() const;

private:
    QString StampedLine(const QString &text) const;
    QString Stamp(const QString &format) const;
    qsizetype Cap() const { return Options.MaxRows > 0 ? Options.MaxRows : 0; }

    mutable std::mutex Lock;
    Clock Now; // empty: the system's clock, in local time
    FormatSource DateFormat;
    // The last stamp made, for the lines of the same second in the same format.
    mutable qint64 StampSecond = 0;
    mutable QString StampFormat;
    mutable QString StampText;
    PWLogOptions Options;
    QStringList Lines;
    quint64 Appended = 0;
    bool Echoing = false;
    PWLogFileWriter Writer; // last: its thread ends before anything it is handed from goes away
};
