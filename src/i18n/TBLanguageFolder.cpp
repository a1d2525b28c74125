/*
 * Lists the language files over the search path, keeping only the first path found for each file
 * name.
 */
#include "TBLanguageFolder.h"

#include <QDir>
#include <QSet>

QStringList TBLanguageFolder::LanguageFiles() const {
    QStringList files;
    QSet<QString> seen;
    for (const QString &folder : Folders) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        const QStringList names = dir.entryList({QLatin1Char('*') + Extension}, QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString &name : names) {
            // The bare file name is compared, so a same-named file in a later folder is skipped.
            if (seen.contains(name))
                continue;
            seen.insert(name);
            files.append(dir.filePath(name));
        }
    }
    return files;
}
