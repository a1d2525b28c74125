#pragma once
#include <QString>
#include <QStringList>

// Starting with the desktop session: the user's XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/org.portwend.Portwend.desktop). Present means "start with the session".
// The entry starts this very program file, so an install under any prefix starts itself. Main thread.
class TBAutostart {
public:
    static constexpr const char *EntryName = "org.portwend.Portwend.desktop";

    // program: the program file the entry starts, with arguments; entryFile: where the entry lies (the
    // default: the user's autostart folder).
    explicit TBAutostart(QString program, QStringList arguments = {}, QString entryFile = DefaultEntryFile());

    static QString DefaultEntryFile();

    // Whether the entry exists and is not switched off (Hidden=true, as desktops write to disable it).
    bool IsEnabled() const;
    // Writes or removes the entry; false when the file system refused.
    bool SetEnabled(bool enabled) const;
    QString EntryFile() const { return Entry; }

private:
    QString Program;
    QStringList Arguments;
    QString Entry;
};
