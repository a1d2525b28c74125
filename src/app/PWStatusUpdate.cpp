#include "PWStatusUpdate.h"

#include "PWIPNumbers.h"
#include "PWLog.h"
#include "PWPortForward.h"
#include "PWSettings.h"
#include "TBTranslateApp.h"

#include <exception>

namespace {
constexpr int BalloonHintMs = PWStatusUpdate::BalloonSeconds * 1000;

QString T(const char *key) {
    return Translate(QLatin1String(key));
}
} // namespace

PWStatusUpdate::PWStatusUpdate(PWIPNumbers &ipNumbers, PWPortForward &portForward, const PWSettings &settings,
                               PWStatusAnnouncer *announcer, std::function<int()> selectedMenuTag)
    : IPNumbers(ipNumbers), PortForward(portForward), Settings(settings), Announcer(announcer),
      SelectedMenuTag(std::move(selectedMenuTag)) {
    BalloonHintTimer.setObjectName(QStringLiteral("BalloonHintTimer"));
    BalloonHintTimer.setInterval(BalloonHintMs);
    QObject::connect(&BalloonHintTimer, &QTimer::timeout, [this] { BalloonHintTimerTimer(); });
}

QString PWStatusUpdate::OrNotAvailable(const QString &text) const {
    return text.isEmpty() ? T("na") : text;
}

void PWStatusUpdate::UpdateStatus(bool force) {
    if (SettingsOpen || UpdateBusy)
        return;
    UpdateBusy = true;
    try {
        Run(force);
    } catch (const std::exception &failure) {
        AddLog(T("ExceptionUpdatingStatus") + QStringLiteral(" (Error #239) ") + QString::fromUtf8(failure.what()));
    } catch (...) {
        AddLog(T("ExceptionUpdatingStatus") + QStringLiteral(" (Error #239) "));
    }
    UpdateBusy = false;
    FirstUpdate = false;
}

void PWStatusUpdate::Run(bool force) {
    const bool changed = IPNumbers.Refresh(force, Settings);
    if (!changed && !force)
        return PortForward.KeepListening(Settings);
    const int tag = SelectedMenuTag ? SelectedMenuTag() : -1;
    if (tag == -1)
        PortForward.AutoSelect(IPNumbers.ExternalIP, IPNumbers.InternalIP, Settings);
    else
        PortForward.SelectIndex(tag, Settings);

    QString server = PortForward.SelectedServerText();
    const bool serverChanged = server != PortForward.LastServerText;
    if (serverChanged)
        PortForward.LastServerText = server;
    server = OrNotAvailable(server);
    const QString onlineText = IPNumbers.Online ? T("Online") : T("Offline");
    const QString externalLine = T("ExternalIP") + QStringLiteral(": ") + OrNotAvailable(IPNumbers.ExternalIP);
    const QString internalPart = T("InternalIP") + QStringLiteral(": ") + OrNotAvailable(IPNumbers.InternalIP);
    HintText = T("Server") + QStringLiteral(": ") + server + QLatin1Char('\n') + internalPart + QStringLiteral(" (") +
               onlineText + QStringLiteral(")\n") + externalLine;
    if (Announcer)
        Announcer->SetHintText(HintText);
    if (changed)
        AddLog(T("StatusChanged") + QStringLiteral(": ") + internalPart + QStringLiteral(" (") + onlineText +
               QStringLiteral("), ") + externalLine);
    if ((changed || serverChanged) && Settings.ShowBalloonHint) {
        if (Announcer)
            Announcer->ShowBalloon(FirstUpdate ? T("NetworkStatus") : T("NetworkStatusChanged"), HintText);
        if (!BalloonHintTimer.isActive())
            BalloonHintTimer.start();
    }
    if (serverChanged)
        AddLog(T("SelectedServer") + QLatin1Char(' ') + server);
}

void PWStatusUpdate::BalloonHintTimerTimer() {
    if (Announcer)
        Announcer->HideBalloon();
    BalloonHintTimer.stop();
}
