#pragma once
#include <QString>
#include <QStringList>

class PWPortForward;

// What a user starting the program for the first time needs to know: where the relay listens, which
// settings file is in use, and that mail goes nowhere until a network profile exists, with where to
// add one. Said once the first status update has started the listener.
class PWFirstRunReport {
public:
    // The lines, translated; none once a profile exists (a list profile, or a complete catch-all).
    static QStringList Lines(const PWPortForward &profiles, const QString &settingsFile);
};
