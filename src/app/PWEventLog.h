#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <mutex>

// What the log needs of the settings, copied in by the controller whenever the settings change, so
// that relay threads never read the settings object while the dialog edits it.
struct PWLogOptions {
    qint32 MaxRows = 2000;  // LoggMaxRows; below 0 counts as 0
    bool WriteFile = false;
    QString FileName;  // a name without a folder goes into PWSettings::StateFolder()
};

// The event log: time-stamped lines in memory (LogLines) and, when enabled, in a capped text file
// with CR LF line ends that is rewritten whole for every line — atomically, through a temporary file
// and a rename, so a crash never truncates it. One lock serialises writers and readers.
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

    // Appends "<time stamp> <text>". Any thread; never throws; file errors only skip the file.
    void AddLog(const QString &text) noexcept;

    QStringList LogLines() const;
    qsizetype LineCount() const;
    // How many lines were ever appended. Unlike LineCount it keeps rising once the cap is reached, so a
    // reader that remembers it sees every new line. Any thread.
    quint64 AppendedCount() const;
    QString ResolvedFileName() const;

private:
    QString StampedLine(const QString &text) const;
    void AppendToFile(const QString &line) const;
    qsizetype Cap() const { return Options.MaxRows > 0 ? Options.MaxRows : 0; }

    mutable std::mutex Lock;
    Clock Now;
    FormatSource DateFormat;
    PWLogOptions Options;
    QStringList Lines;
    quint64 Appended = 0;
    std::FILE *Echo = nullptr;
};
