/*
 * Wraps QSystemTrayIcon, which exists only once TBTrayPresence reports a tray. Until then, images,
 * tool tip texts, menu and visibility are kept in fields, and CreateSystemIcon applies them. Image
 * changes go through SetIconIndex, driven by CycleTimer or queued from other threads. Balloons go
 * to the tray icon or, without one, to TBDesktopNotifications. An optional TBTrayHoverFilter
 * supplies hover events and holds back the desktop tool tip while the hint is off.
 */
#include "TCoolTrayIcon.h"

#include "PWTrayImages.h"
#include "TBDesktopNotifications.h"
#include "TBTrayHoverFilter.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

namespace {
constexpr int MsPerSecond = 1000;
// Desktop notifications read a timeout of 0 as "until clicked away"; a balloon never stays for good.
constexpr int ShortestBalloonMs = 1000;
// The desktop entry's id, which is also the application icon's name.
const QString ApplicationId = QStringLiteral("org.portwend.Portwend");

QSystemTrayIcon::MessageIcon MessageIconOf(TBalloonHintIcon icon) {
    switch (icon) {
    case bitInfo:
        return QSystemTrayIcon::Information;
    case bitWarning:
        return QSystemTrayIcon::Warning;
    case bitError:
        return QSystemTrayIcon::Critical;
    default:
        return QSystemTrayIcon::NoIcon;
    }
}

// Qt's XEmbed icon is a widget of its own; a StatusNotifierItem icon has none.
bool InXEmbedTray() {
    // Matches the same object name that the hover filter uses, looking among top-level widgets
    // only.
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget *window) {
        return window->objectName() == QLatin1String(TBTrayHoverFilter::TrayWindowName);
    });
}
} // namespace

TCoolTrayIcon::TCoolTrayIcon(QObject *parent) : TCoolTrayIcon(TBTrayPresence::Watch{}, parent) {}

TCoolTrayIcon::TCoolTrayIcon(TBTrayPresence::Watch watch, QObject *parent)
    : QObject(parent), Icons(PWTrayImages::Icons()), Presence(std::move(watch)) {
    setObjectName(QStringLiteral("CoolTrayIcon"));
    CycleTimer.setInterval(DefaultCycleInterval);
    connect(&CycleTimer, &QTimer::timeout, this, &TCoolTrayIcon::CycleStep);
    connect(&Presence, &TBTrayPresence::Found, this, &TCoolTrayIcon::TrayFound);
    // WaitedForTray stays set, so TrayFound can tell a tray that came late from one found at the
    // first look.
    connect(&Presence, &TBTrayPresence::Waiting, this, [this] {
        WaitedForTray = true;
        emit TrayWaiting();
    });
    connect(&Presence, &TBTrayPresence::NotFound, this, &TCoolTrayIcon::TrayNotFound);
}

TCoolTrayIcon::~TCoolTrayIcon() {
    CycleTimer.stop();
    Presence.Stop();
}

void TCoolTrayIcon::SetIconList(std::vector<QIcon> icons) {
    Icons = std::move(icons);
    // Keeps Index inside the new list: index 5 with 3 images becomes 2. With no images it becomes
    // 0, and CurrentIcon then gives an empty icon.
    Index = std::clamp(Index, 0, std::max(IconCount() - 1, 0));
    if (SystemIcon)
        SystemIcon->setIcon(CurrentIcon());
}

QIcon TCoolTrayIcon::CurrentIcon() const {
    return Icons.empty() ? QIcon() : Icons[static_cast<size_t>(Index)];
}

void TCoolTrayIcon::SetIconIndex(int index) {
    // Example: index 9 with 4 images shows 3, and -1 shows 0. An unchanged index neither sets the
    // icon nor emits.
    const int shown = std::clamp(index, 0, std::max(IconCount() - 1, 0));
    if (shown == Index)
        return;
    Index = shown;
    if (SystemIcon)
        SystemIcon->setIcon(CurrentIcon());
    emit IconIndexChanged(Index);
}

void TCoolTrayIcon::SetCycleIcons(bool cycle) {
    // Cycling is atomic because CycleIcons() reads it from other threads.
    if (cycle == Cycling.load())
        return;
    Cycling = cycle;
    if (cycle) {
        // Restarting at 0 emits IconIndexChanged unless the index already was 0.
        SetIconIndex(0);
        CycleTimer.start();
    } else {
        CycleTimer.stop();
    }
}

void TCoolTrayIcon::SetCycleInterval(int ms) {
    // An interval of 0 or less becomes 1 ms.
    CycleTimer.setInterval(std::max(ms, 1));
}

void TCoolTrayIcon::CycleStep() {
    // Wraps around: with 4 images, index 3 steps to 0. An empty list leaves the index alone.
    if (IconCount() > 0)
        SetIconIndex((Index + 1) % IconCount());
}

void TCoolTrayIcon::SetIconIndexFromAnyThread(int index) {
    QMetaObject::invokeMethod(
        this, [this, index] { SetIconIndex(index); }, Qt::QueuedConnection);
}

void TCoolTrayIcon::SetCycleIconsFromAnyThread(bool cycle) {
    QMetaObject::invokeMethod(
        this, [this, cycle] { SetCycleIcons(cycle); }, Qt::QueuedConnection);
}

void TCoolTrayIcon::SetIconVisible(bool visible) {
    // Visible is kept even without a tray, so TrayFound can show the icon once one appears.
    Visible = visible;
    if (!visible) {
        Presence.Stop();
        if (SystemIcon)
            SystemIcon->hide();
    } else if (SystemIcon) {
        SystemIcon->show();
    } else {
        // With no icon yet, Look starts the search, or does nothing while a search is already
        // running.
        Presence.Look();
    }
}

void TCoolTrayIcon::TrayFound() {
    // late is true only when no icon existed and the search had to wait, so TrayAppeared is
    // announced just for a tray that came after TrayWaiting.
    const bool late = !SystemIcon && WaitedForTray;
    CreateSystemIcon();
    if (Visible)
        SystemIcon->show();
    if (late)
        emit TrayAppeared();
}

void TCoolTrayIcon::CreateSystemIcon() {
    if (SystemIcon)
        return;
    // The icon is created with what was set meanwhile: the current image, the tool tip and the
    // menu.
    SystemIcon = new QSystemTrayIcon(CurrentIcon(), this);
    SystemIcon->setObjectName(QStringLiteral("CoolTrayIconSystemIcon"));
    ApplyToolTip();
    if (Menu)
        SystemIcon->setContextMenu(Menu);
    connect(SystemIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
}

void TCoolTrayIcon::Activated(int reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        emit Click();
        // A StatusNotifierItem host reports no double-click; its activation (a left click) is
        // the nearest gesture, so it does what the double-click does elsewhere.
        if (!InXEmbedTray())
            emit DblClick();
        break;
    case QSystemTrayIcon::DoubleClick:
        emit DblClick();
        break;
    default:
        break; // the context menu opens by itself
    }
}

QString TCoolTrayIcon::CutText(const QString &text, int max) {
    if (text.size() <= max)
        return text;
    // A negative max gives an empty text.
    qsizetype keep = std::max(max, 0);
    // Example: "ab" followed by one emoji is four units. With max 3, the cut would end on the high
    // surrogate at index 2, so only 2 units, "ab", are kept.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep);
}

void TCoolTrayIcon::ShowBalloonHint(const QString &title, const QString &text, TBalloonHintIcon icon,
                                    int timeoutSeconds) {
    const QString shownTitle = CutText(title, BalloonTitleMax);
    const QString shownText = CutText(text, BalloonTextMax);
    // Emitted before the visibility check, so listeners see every request, whether the icon is
    // shown or hidden.
    emit BalloonHintRequested(shownTitle, shownText);
    if (!Visible)
        return;
    // Example: 5 s gives 5000 ms, while 0 or a negative value gives 1000 ms instead of a 0 that
    // would keep the notification up.
    const int timeoutMs = std::max(timeoutSeconds * MsPerSecond, ShortestBalloonMs);
    if (!SystemIcon) {
        if (!Notifier)
            SetNotificationBus(QDBusConnection::sessionBus());
        Notifier->Show(shownTitle, shownText, timeoutMs);
    } else if (QSystemTrayIcon::supportsMessages()) {
        SystemIcon->showMessage(shownTitle, shownText, MessageIconOf(icon), timeoutMs);
    }
}

void TCoolTrayIcon::SetNotificationBus(const QDBusConnection &bus) {
    // Deleting the old child first leaves a single notifier at a time.
    delete Notifier;
    Notifier = new TBDesktopNotifications(bus, ApplicationId, this);
}

void TCoolTrayIcon::HideBalloonHint() {
    if (Notifier)
        Notifier->Close();
    // Qt's own balloon (XEmbed) closes on an empty message; a desktop notification would instead
    // show an empty one, and closes by its timeout.
    if (SystemIcon && InXEmbedTray())
        SystemIcon->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 0);
}

void TCoolTrayIcon::SetHint(const QString &hint) {
    HintValue = hint;
    ApplyToolTip();
}

void TCoolTrayIcon::SetShowHint(bool show) {
    ShowHintValue = show;
    ApplyToolTip();
}

void TCoolTrayIcon::SetToolTip(const QString &text) {
    StatusToolTip = text;
    ApplyToolTip();
}

void TCoolTrayIcon::ApplyToolTip() {
    if (HoverFilter)
        HoverFilter->SetHoldToolTip(!ShowHintValue);
    // The tool tip is set only when it differs from the text the icon already carries.
    if (SystemIcon && SystemIcon->toolTip() != ToolTip())
        SystemIcon->setToolTip(ToolTip());
}

void TCoolTrayIcon::SetPopupMenu(QMenu *menu) {
    Menu = menu;
    if (SystemIcon)
        SystemIcon->setContextMenu(menu);
}

void TCoolTrayIcon::SetWantEnterExitEvents(bool want) {
    WantHover = want;
    if (!want) {
        delete HoverFilter;
        HoverFilter = nullptr;
        return;
    }
    if (HoverFilter)
        return;
    HoverFilter = new TBTrayHoverFilter(this);
    connect(HoverFilter, &TBTrayHoverFilter::Entered, this, &TCoolTrayIcon::MouseEnter);
    connect(HoverFilter, &TBTrayHoverFilter::Moved, this, &TCoolTrayIcon::MouseMove);
    connect(HoverFilter, &TBTrayHoverFilter::Left, this, &TCoolTrayIcon::MouseExit);
    connect(HoverFilter, &TBTrayHoverFilter::ButtonDown, this, &TCoolTrayIcon::MouseDown);
    connect(HoverFilter, &TBTrayHoverFilter::ButtonUp, this, &TCoolTrayIcon::MouseUp);
    // A new filter starts with HoldToolTip false, so the current ShowHint is applied to it at
    // once.
    ApplyToolTip();
}

QRect TCoolTrayIcon::IconRect() const {
    // QSystemTrayIcon's own geometry comes first; where it is invalid, the hover filter's window
    // is used, which is known once it has had an event.
    QRect icon = SystemIcon ? SystemIcon->geometry() : QRect();
    if (!icon.isValid() && HoverFilter)
        icon = HoverFilter->IconRect();
    return icon;
}

QPoint TCoolTrayIcon::GetClientIconPos(int x, int y) const {
    const QRect icon = IconRect();
    if (!icon.isValid())
        return {0, 0};
    // Example: an icon at (100, 20) and a cursor at (110, 28) give (10, 8).
    return {x - icon.left(), y - icon.top()};
}
