#include "TPortwendTray.h"

#include "PWLog.h"
#include "TBTranslateApp.h"

TPortwendTray::TPortwendTray(QObject *actionOwner) : Menu(new TPortwendTrayMenu(actionOwner)) {
    Icon.setObjectName(QStringLiteral("CoolTrayIcon"));
    Icon.SetPopupMenu(Menu->Menu());
    connect(&Icon, &TCoolTrayIcon::TrayWaiting, this, [this] { LogTrayState("TrayWaiting"); });
    connect(&Icon, &TCoolTrayIcon::TrayNotFound, this, [this] { LogTrayState("TrayNotFound"); });
    Icon.SetIconVisible(true);
}

// The tray is looked for while the program starts, before the texts are loaded: the line is
// composed once the event loop runs.
void TPortwendTray::LogTrayState(const char *key) {
    QMetaObject::invokeMethod(
        this, [key] { AddLog(Translate(QLatin1String(key))); }, Qt::QueuedConnection);
}

void TPortwendTray::SetHintText(const QString &hint) {
    emit HintTextChanged(hint);
}

void TPortwendTray::ShowBalloon(const QString &title, const QString &text) {
    Icon.ShowBalloonHint(title, text, bitInfo, PWStatusUpdate::BalloonSeconds);
}

void TPortwendTray::HideBalloon() {
    Icon.HideBalloonHint();
}
