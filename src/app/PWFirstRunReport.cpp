/*
 * Builds the notice for a first start from the profile list and the settings file path, returning
 * an empty list once a list profile or a valid catch-all profile exists.
 */
#include "PWFirstRunReport.h"

#include "PWPortForward.h"
#include "TBTranslateApp.h"

#include <QDir>

namespace {
QString T(const char *key) {
    return Translate(QLatin1String(key));
}
} // namespace

QStringList PWFirstRunReport::Lines(const PWPortForward &profiles, const QString &settingsFile) {
    if (profiles.Count() > 0 || profiles.DefaultProfile.IsValid())
        return {};
    QStringList lines;
    // The port line appears only while the listener exists and runs; the settings file and the
    // missing-profile lines follow it in every case.
    if (const PWRelayListener *listener = profiles.Listener(); listener && listener->IsRunning())
        lines << T("ListeningOnPort") + QLatin1Char(' ') + QString::number(listener->BoundPort());
    lines << T("SettingsFile") + QStringLiteral(": ") + QDir::toNativeSeparators(settingsFile);
    lines << T("NoProfileYet");
    return lines;
}
