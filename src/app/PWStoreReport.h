#pragma once
#include <QString>

class TBRegistryFileStore;

// What the user is told once at start-up about a settings file that could not be used as it stands:
// the file, what was wrong, what the program runs with and where the original is kept.
struct PWStoreReport {
    QString Title; // the headline (a balloon's title)
    QString Text;  // the rest (a balloon's text)

    bool IsEmpty() const { return Title.isEmpty(); }
    // The one log line: "<Title>: <Text>".
    QString LogLine() const { return Title + QStringLiteral(": ") + Text; }

    // Empty when the file was fine or absent. Texts come from the installed catalogue.
    static PWStoreReport For(const TBRegistryFileStore &store);
};

// The log line for a save sequence that could not be kept: the file and the system's reason.
QString SettingsNotSavedLine(const TBRegistryFileStore &store);
