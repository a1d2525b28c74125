#include "PWStatusUpdate.h"

#include "PWActivationError.h"
#include "PWIPNumbers.h"
#include "PWLog.h"
#include "PWPortForward.h"
#include "PWReachability.h"
#include "PWSettings.h"
#include "TBTranslateApp.h"

#include <exception>
#include <utility>

namespace {
constexpr int BalloonHintMs = PWStatusUpdate::BalloonSeconds * 1000;
// A failed delivery is announced at most this often: a mail client retrying must not flood the desktop.
constexpr qint64 FailureBalloonEveryMs = 60 * 1000;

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
    LookupTimer.setSingleShot(true);
    LookupTimer.setInterval(0);
    QObject::connect(&LookupTimer, &QTimer::timeout, [this] { RunLookup(); });
}

PWStatusUpdate::~PWStatusUpdate() {
    QObject::disconnect(ReachabilityAnswers);
}

void PWStatusUpdate::SetServerCheck(PWReachability *reachability) {
    QObject::disconnect(ReachabilityAnswers);
    Reachability = reachability;
    if (Reachability)
        ReachabilityAnswers = QObject::connect(Reachability, &PWReachability::Checked, [this] { ServerChecked(); });
}

QString PWStatusUpdate::ServerCheckText() const {
    return Reachability ? Reachability->Text() : QString();
}

QString PWStatusUpdate::OrNotAvailable(const QString &text) const {
    return text.isEmpty() ? T("na") : text;
}

void PWStatusUpdate::UpdateStatus(bool force) {
    if (SettingsOpen || UpdateBusy)
        return;
    Guarded([&] {
        Run(force);
        if (std::exchange(ChoicePending, false))
            Choose(true, false);
    });
    FirstUpdate = false;
    if (IPNumbers.LookupWanted && !LookupRunning)
        LookupTimer.start();
}

// A failure is logged with the " (Error #239) " marker and the run ends normally.
void PWStatusUpdate::Guarded(const std::function<void()> &work) {
    UpdateBusy = true;
    try {
        work();
    } catch (const PWActivationError &failure) {
        ListenFailed(failure.Reason());
    } catch (const std::exception &failure) {
        AddLog(T("ExceptionUpdatingStatus") + QStringLiteral(" (Error #239) ") + QString::fromUtf8(failure.what()));
    } catch (...) {
        AddLog(T("ExceptionUpdatingStatus") + QStringLiteral(" (Error #239) "));
    }
    UpdateBusy = false;
}

void PWStatusUpdate::Run(bool force) {
    const bool changed = IPNumbers.RefreshLocal(force, Settings);
    if (!changed && !force)
        return PortForward.KeepListening(Settings);
    Choose(changed, force);
}

// The lookup waits with the event loop running: changes meanwhile are chosen by their own runs. A
// stale answer is dropped by RefreshExternal, which then wants another lookup.
void PWStatusUpdate::RunLookup() {
    LookupRunning = true;
    bool changed = false;
    try {
        changed = IPNumbers.RefreshExternal();
    } catch (...) {
    }
    LookupRunning = false;
    if (changed) {
        if (UpdateBusy || SettingsOpen) {
            ChoicePending = !SettingsOpen; // closing the settings forces a run anyway
        } else {
            Guarded([this] { Choose(true, false, true); });
            if (Chosen)
                Chosen();
        }
    }
    if (IPNumbers.LookupWanted)
        LookupTimer.start();
}

// The facts by which users know a network, for the log: only when one of them changed.
QString PWStatusUpdate::FactsPart() const {
    const PWNetworkFacts &facts = IPNumbers.Facts;
    if (facts == LoggedFacts)
        return QString();
    return QStringLiteral(", ") + T("WiFiName") + QStringLiteral(": ") + OrNotAvailable(facts.WiFi) +
           QStringLiteral(", ") + T("GatewayAddress") + QStringLiteral(": ") + OrNotAvailable(facts.Gateway) +
           QStringLiteral(", ") + T("NetworkDomain") + QStringLiteral(": ") + OrNotAvailable(facts.DNSDomain);
}

void PWStatusUpdate::Choose(bool changed, bool force, bool refinement) {
    const int tag = SelectedMenuTag ? SelectedMenuTag() : -1;
    if (tag == -1)
        PortForward.AutoSelect(IPNumbers.ExternalIP, IPNumbers.InternalIP, Settings, IPNumbers.Facts);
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
    NetworkHint = T("Server") + QStringLiteral(": ") + server + QLatin1Char('\n') + internalPart +
                  QStringLiteral(" (") + onlineText + QStringLiteral(")\n") + externalLine;
    if ((changed && !refinement) || serverChanged || force)
        CheckServer(); // a public address that leaves the server as it was says nothing new about it
    HintText = WithServerCheck(NetworkHint);
    if (Announcer)
        Announcer->SetHintText(HintText);
    if (changed) {
        AddLog(T("StatusChanged") + QStringLiteral(": ") + internalPart + QStringLiteral(" (") + onlineText +
               QStringLiteral("), ") + externalLine + FactsPart());
        LoggedFacts = IPNumbers.Facts;
    }
    if ((changed || serverChanged) && Settings.ShowBalloonHint)
        ShowBalloon(FirstUpdate ? T("NetworkStatus") : T("NetworkStatusChanged"), HintText);
    if (serverChanged)
        AddLog(T("SelectedServer") + QLatin1Char(' ') + server);
}

void PWStatusUpdate::ShowBalloon(const QString &title, const QString &text) {
    if (Announcer)
        Announcer->ShowBalloon(title, text);
    if (!BalloonHintTimer.isActive())
        BalloonHintTimer.start();
}

void PWStatusUpdate::CheckServer() {
    if (Reachability)
        Reachability->Check(PortForward.Destination());
}

QString PWStatusUpdate::WithServerCheck(const QString &hint) const {
    const QString check = ServerCheckText();
    return check.isEmpty() ? hint : hint + QLatin1Char('\n') + T("ServerCheck") + QStringLiteral(": ") + check;
}

// The answer of a check started by an earlier run. A failure is told even with balloons switched
// off: mail cannot leave on this network, and the user can do something about it.
void PWStatusUpdate::ServerChecked() {
    HintText = WithServerCheck(NetworkHint);
    if (Announcer)
        Announcer->SetHintText(HintText);
    const PWServerTarget &target = Reachability->Target();
    AddLog(T("ServerCheck") + QLatin1Char(' ') + QString::fromStdString(target.Host) + QLatin1Char(':') +
           QString::number(target.Port) + QStringLiteral(": ") + Reachability->Text());
    if (!Reachability->Failed())
        return;
    if (Announcer)
        Announcer->ShowBalloon(T("ServerCheckFailed"), OrNotAvailable(PortForward.SelectedServerText()) +
                                                           QLatin1Char('\n') + Reachability->Text());
    BalloonHintTimer.start(); // its full time, even when it replaces a status balloon
}

// The relay cannot take mail in: said in plain words where the user looks, the balloon also with
// balloons switched off. Retries at later checks stay quiet unless the reason changes.
void PWStatusUpdate::ListenFailed(const QString &reason) {
    AddLog(reason);
    if (Announcer)
        Announcer->ShowBalloon(T("ListenFailedTitle"), reason);
    BalloonHintTimer.start();
}

void PWStatusUpdate::DeliveryEnded(const PWDeliveryReport &report) {
    LastDelivery = QString::fromStdString(report.Text);
    if (Reachability)
        Reachability->DeliveryEnded({report.Host, report.Port, report.Security}, report.Reached);
    if (!report.Failed || (LastFailureBalloon.isValid() && LastFailureBalloon.elapsed() < FailureBalloonEveryMs))
        return;
    LastFailureBalloon.start();
    if (Announcer)
        Announcer->ShowBalloon(T("DeliveryFailed"), LastDelivery);
    BalloonHintTimer.start();
}

void PWStatusUpdate::AnnounceProblem(const QString &title, const QString &text) {
    if (Announcer)
        Announcer->ShowBalloon(title, text);
    BalloonHintTimer.start();
}

void PWStatusUpdate::BalloonHintTimerTimer() {
    if (Announcer)
        Announcer->HideBalloon();
    BalloonHintTimer.stop();
}
