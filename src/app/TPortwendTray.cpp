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

void TPortwendTray::LogTrayState(const char *key) { AddLog(Translate(QLatin1String(key))); }

void TPortwendTray::SetHintText(const QString &hint) { emit HintTextChanged(hint); }

void TPortwendTray::ShowBalloon(const QString &title, const QString &text) {
    Icon.ShowBalloonHint(title, text, bitInfo, PWStatusUpdate::BalloonSeconds);
}

void TPortwendTray::HideBalloon() { Icon.HideBalloonHint(); }
