#pragma once
#include <QString>
#include <QStringList>

// Where the language files are: a search path of folders (beside the program first, then the installed
// data folder). A file name found in an earlier folder hides the same name in later ones, so a build
// tree's or a user's copy of a language replaces the installed one instead of listing it twice.
class TBLanguageFolder {
public:
    explicit TBLanguageFolder(QStringList folders) : Folders(std::move(folders)) {}

    static inline const QString Extension = QStringLiteral(".portwendlanguage");

    // Full paths of every "*.portwendlanguage" file, hidden ones included, folder by folder in search
    // order and by file name within a folder. Missing or unreadable folders give nothing. Special files
    // (a FIFO would block the reader) are not language files.
    QStringList LanguageFiles() const;
    const QStringList &SearchPath() const { return Folders; }

private:
    QStringList Folders;
};
