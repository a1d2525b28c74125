/*
 * Writes, reads back and removes a desktop autostart entry whose Exec line starts the given
 * program with its arguments. SetEnabled(true) makes the autostart folder and replaces the entry
 * in one step through a save file. SetEnabled(false) deletes the entry. IsEnabled scans it line by
 * line for Hidden=true.
 */
#include "TBAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
// One word of a desktop entry's Exec value: quoted, with the characters that desktop entries reserve
// inside quotes escaped.
QString QuotedExecWord(const QString &word) {
    QString escaped = word;
    for (const QString &special :
         {QStringLiteral("\\"), QStringLiteral("\""), QStringLiteral("`"), QStringLiteral("$")})
        escaped.replace(special, QStringLiteral("\\") + special);
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    escaped.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString QuotedExec(const QString &program, const QStringList &arguments) {
    // The program and each argument are quoted separately and joined by single spaces, so
    // arguments with blanks stay whole.
    QStringList words{QuotedExecWord(program)};
    for (const QString &argument : arguments)
        words << QuotedExecWord(argument);
    return words.join(QLatin1Char(' '));
}
} // namespace

TBAutostart::TBAutostart(QString program, QStringList arguments, QString entryFile)
    : Program(std::move(program)), Arguments(std::move(arguments)), Entry(std::move(entryFile)) {}

QString TBAutostart::DefaultEntryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           QLatin1String(EntryName);
}

bool TBAutostart::IsEnabled() const {
    QFile file(Entry);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // A Hidden=true line anywhere in the file counts, whatever group it is in; a missing or
        // unreadable file counts as disabled.
        if (line.startsWith("Hidden=") && line.mid(7).trimmed() == "true")
            return false;
    }
    return true;
}

bool TBAutostart::SetEnabled(bool enabled) const {
    // Disabling succeeds whenever no entry is left afterwards, including when there was none to
    // begin with.
    if (!enabled)
        return !QFileInfo::exists(Entry) || QFile::remove(Entry);
    if (!QDir().mkpath(QFileInfo(Entry).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and only commit replaces the entry, so a failed write
    // leaves any old entry as it was.
    QSaveFile file(Entry);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Portwend\n"
                                         "Comment=Send mail through the right outgoing server on every network\n"
                                         "Icon=org.portwend.Portwend\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(QuotedExec(Program, Arguments));
    file.write(entry.toUtf8());
    return file.commit();
}
