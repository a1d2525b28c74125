#pragma once
#include <QString>

// The log file name as typed into the settings dialog, and the file the log will write. "~" and
// "~/..." stand for the home folder; a bare file name goes into the state folder, where the log puts
// its default file (and which it creates). A name that could never be written is refused with the
// reason, in the current language: a relative path with a folder part (it would depend on the folder
// the program happens to be started in), a folder that does not exist (other than the state folder,
// which the log makes), a folder instead of a file.
struct PWLogFileName {
    QString Path;    // what the log writes; empty for an empty entry
    QString Refusal; // why it cannot be written; empty when it can

    static PWLogFileName From(const QString &entered);
};
