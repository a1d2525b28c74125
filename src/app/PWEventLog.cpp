#include "PWEventLog.h"

#include "PWSettings.h"
#include "TBDateTimeFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// The lines of an existing log file, or nothing when it exists but cannot be read: then this line
// skips the file rather than replacing the history with the new line alone.
std::optional<QStringList> ReadExistingLines(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return QStringList();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringList lines = QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

bool WriteLines(const QString &path, const QStringList &lines) {
    QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return false;  // read-only or locked by the user: leave it alone
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toLocal8Bit() + "\r\n";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
} // namespace

PWEventLog::PWEventLog(Clock clock, FormatSource dateFormat)
    : Now(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      DateFormat(std::move(dateFormat)) {}

void PWEventLog::SetOptions(const PWLogOptions &options) {
    std::lock_guard guard(Lock);
    Options = options;
}

void PWEventLog::SetDateFormatSource(FormatSource dateFormat) {
    std::lock_guard guard(Lock);
    DateFormat = std::move(dateFormat);
}

void PWEventLog::SetEcho(std::FILE *stream) {
    std::lock_guard guard(Lock);
    Echo = stream;
}

QString PWEventLog::StampedLine(const QString &text) const {
    QString format = DateFormat ? DateFormat() : QString();
    if (format.isEmpty())
        format = DefaultDateFormat;
    return FormatDateTime(format, Now()) + QLatin1Char(' ') + text;
}

void PWEventLog::AddLog(const QString &text) noexcept {
    try {
        std::lock_guard guard(Lock);
        const QString line = StampedLine(text);
        Lines.append(line);
        ++Appended;
        while (Lines.size() > Cap())
            Lines.removeFirst();
        if (Echo) {
            const QByteArray bytes = line.toLocal8Bit();
            std::fprintf(Echo, "%s\n", bytes.constData());
            std::fflush(Echo);
        }
        if (Options.WriteFile && !Options.FileName.isEmpty())
            AppendToFile(line);
    } catch (...) {
        // Logging never fails for its caller; a line that cannot be stored is dropped.
    }
}

QString PWEventLog::ResolvedFileName() const {
    const QString name = Options.FileName;
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return name;
    return PWSettings::StateFolder() + QLatin1Char('/') + name;
}

void PWEventLog::AppendToFile(const QString &line) const {
    const QString path = ResolvedFileName();
    const QString folder = QFileInfo(path).absolutePath();
    if (folder == QDir(PWSettings::StateFolder()).absolutePath())
        QDir().mkpath(folder);  // our own folder may not exist yet; other folders are the user's
    auto lines = ReadExistingLines(path);
    if (!lines)
        return;
    lines->append(line);
    const qsizetype excess = lines->size() - Cap();
    if (excess > 0)
        lines->erase(lines->begin(), lines->begin() + excess);
    WriteLines(path, *lines);
}

QStringList PWEventLog::LogLines() const {
    std::lock_guard guard(Lock);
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
