/*
 * Turns a typed log file name into the path to write, or into a translated refusal that ends with
 * the path. The name is trimmed, "~" is expanded, and bare names go into the state folder;
 * relative paths, folders and missing parent folders are refused.
 */
#include "PWLogFileName.h"

#include "PWSettings.h"
#include "TBTranslateApp.h"

#include <QDir>
#include <QFileInfo>

namespace {
PWLogFileName Refused(const QString &path, const char *reason) {
    return {path, Translate(QLatin1String(reason)) + QStringLiteral(": ") + path};
}
} // namespace

PWLogFileName PWLogFileName::From(const QString &entered) {
    QString path = entered.trimmed();
    if (path.isEmpty())
        return {};
    // "~" becomes the home path, and "~/x" becomes the home path followed by "/x".
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    // This runs after expansion, so "pw.log" becomes the state folder followed by "/pw.log".
    if (!path.contains(QLatin1Char('/')))
        return {PWSettings::StateFolder() + QLatin1Char('/') + path, QString()};
    if (QDir::isRelativePath(path))
        return Refused(path, "LogFileRelative");
    path = QDir::cleanPath(path);
    const QFileInfo file(path);
    if (file.isDir())
        return Refused(path, "LogFileIsFolder");
    // The log makes its own folder, and no other.
    const bool ownFolder = file.absolutePath() == QDir(PWSettings::StateFolder()).absolutePath();
    if (!ownFolder && !file.dir().exists())
        return Refused(path, "LogFileNoFolder");
    return {path, QString()};
}
