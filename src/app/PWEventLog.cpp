/*
 * Keeps the event log: each line is stamped, has its control characters escaped, is kept in a
 * capped memory list and is handed to PWLogFileWriter for the file and the echo stream. Every
 * member is guarded by Lock; StampedLine and Stamp, with their mutable stamp cache, are called
 * only from AddLog while it holds the lock. SetOptions resolves the file name and gives the writer
 * its target, so file lines go nowhere until it has been called with WriteFile set.
 */
#include "PWEventLog.h"

#include "PWSettings.h"
#include "TBDateTimeFormat.h"
#include "TBTranslateApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {
// Tab counts as a control too; 0x7F to 0x9F covers DEL and the C1 range.
bool IsControl(char16_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// C0 and C1 controls, DEL and the Unicode line and paragraph separators, written as \xHH or \uHHHH.
QString EscapeControls(const QString &line) {
    // Most lines have nothing to escape and are returned unchanged without building a copy.
    if (std::none_of(line.cbegin(), line.cend(), [](QChar c) { return IsControl(c.unicode()); }))
        return line;
    static const char digits[] = "0123456789ABCDEF";
    QString escaped;
    escaped.reserve(line.size() + 16);
    for (QChar c : line) {
        const char16_t code = c.unicode();
        if (!IsControl(code)) {
            escaped += c;
            continue;
        }
        escaped += code > 0xFF ? QLatin1String("\\u") : QLatin1String("\\x");
        for (int shift = code > 0xFF ? 12 : 4; shift >= 0; shift -= 4)
            escaped += QLatin1Char(digits[(code >> shift) & 0xF]);
    }
    return escaped;
}
} // namespace

PWEventLog::PWEventLog(Clock clock, FormatSource dateFormat)
    : Now(std::move(clock)), DateFormat(std::move(dateFormat)) {
    // Rewrite calls the report on the writer's thread with the writer's lock released, so the
    // AddLog inside it can hand the refusal line back; the same path is reported once until
    // another path or a success clears it.
    Writer.SetRefusalReport([this](const QString &path, PWLogFileWriter::Refusal why) {
        const QString reason = Translate(why == PWLogFileWriter::Refusal::Link ? QStringLiteral("LogFileIsLink")
                                                                               : QStringLiteral("LogFileOtherOwner"));
        AddLog(Translate(QStringLiteral("LogFileRefused")) + QStringLiteral(": ") + path + QStringLiteral(" (") +
               reason + QLatin1Char(')'));
    });
}

void PWEventLog::SetOptions(const PWLogOptions &options) {
    std::lock_guard guard(Lock);
    Options = options;
    // With file writing off the writer gets an empty name, which its Rewrite treats as no file at
    // all.
    const QString file = options.WriteFile ? ResolvedFileName() : QString();
    // The writer may create the folder only when the file sits directly in the state folder; a
    // folder named by the user is never created.
    const bool ownFolder =
        !file.isEmpty() && QFileInfo(file).absolutePath() == QDir(PWSettings::StateFolder()).absolutePath();
    Writer.SetTarget({file, Cap(), ownFolder});
}

void PWEventLog::SetDateFormatSource(FormatSource dateFormat) {
    std::lock_guard guard(Lock);
    DateFormat = std::move(dateFormat);
}

void PWEventLog::SetEcho(std::FILE *stream) {
    std::lock_guard guard(Lock);
    Echoing = stream != nullptr;
    Writer.SetEcho(stream);
}

void PWEventLog::Flush() {
    Writer.Flush();
}

QString PWEventLog::StampedLine(const QString &text) const {
    // The format is asked for on every line, so a changed setting applies from the next line on.
    QString format = DateFormat ? DateFormat() : QString();
    if (format.isEmpty())
        format = DefaultDateFormat;
    return EscapeControls(Stamp(format) + QLatin1Char(' ') + text);
}

// Local time costs a look at the time zone each time it is made, so a stamp is made once a second and
// reused for the lines of that second; a format with milliseconds is made for every line.
QString PWEventLog::Stamp(const QString &format) const {
    QDateTime when;
    qint64 milliseconds = 0;
    if (Now) {
        when = Now();
        milliseconds = when.toMSecsSinceEpoch();
    } else {
        milliseconds = QDateTime::currentMSecsSinceEpoch();
    }
    // Rounds down for times before the epoch: -1 ms gives second -1, not 0, so it does not share a
    // cached stamp with 0 to 999 ms.
    const qint64 second = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
    // Any 'z' or 'Z' in the format is taken as a millisecond field and turns off the per-second
    // reuse.
    const bool perLine = format.contains(QLatin1Char('z'), Qt::CaseInsensitive);
    if (!perLine && second == StampSecond && format == StampFormat)
        return StampText;
    // With a clock, when was already filled in; otherwise it is built only when a new stamp is
    // actually needed.
    if (!Now)
        when = QDateTime::fromMSecsSinceEpoch(milliseconds);
    StampText = FormatDateTime(format, when);
    StampSecond = second;
    StampFormat = format;
    return StampText;
}

void PWEventLog::AddLog(const QString &text) noexcept {
    try {
        std::lock_guard guard(Lock);
        const QString line = StampedLine(text);
        Lines.append(line);
        ++Appended;
        // The oldest lines go first; with MaxRows 0 or below the line is dropped right after being
        // added, though it still counts in Appended.
        while (Lines.size() > Cap())
            Lines.removeFirst();
        const bool toFile = Options.WriteFile;
        // Being handed under Lock keeps the writer's order the same as the memory list's.
        if (toFile || Echoing)
            Writer.Hand(line.toLocal8Bit(), toFile, Echoing);
    } catch (...) {
        // Logging never fails for its caller; a line that cannot be stored is dropped.
    }
}

QString PWEventLog::ResolvedFileName() const {
    const QString name = Options.FileName;
    // "events.log" becomes StateFolder()/events.log, while any name containing '/' is used as
    // written.
    if (name.isEmpty())
        return PWSettings::DefaultLogFileName();
    if (name.contains(QLatin1Char('/')))
        return name;
    return PWSettings::StateFolder() + QLatin1Char('/') + name;
}

QStringList PWEventLog::LogLines() const {
    std::lock_guard guard(Lock);
    // Returns a copy, so the caller can read it after the lock is released.
    return Lines;
}

qsizetype PWEventLog::LineCount() const {
    std::lock_guard guard(Lock);
    return Lines.size();
}

quint64 PWEventLog::AppendedCount() const {
    std::lock_guard guard(Lock);
    return Appended;
}
