/*
 * Watches every event of the application for those of the tray window named TrayWindowName. Its
 * enter, leave, move and button events become signals, and the window found is remembered for
 * IconRect. Every event is passed on, except ToolTip, which is swallowed while HoldToolTip is set.
 */
#include "TBTrayHoverFilter.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

TBTrayHoverFilter::TBTrayHoverFilter(QObject *parent) : QObject(parent) {
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

TBTrayHoverFilter::~TBTrayHoverFilter() {
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

QRect TBTrayHoverFilter::IconRect() const {
    if (!TrayWindow)
        return {};
    // The window's top-left corner in screen coordinates, with its size; once the window is gone,
    // the QPointer gives null and the result is an empty rectangle.
    return QRect(TrayWindow->mapToGlobal(QPoint(0, 0)), TrayWindow->size());
}

bool TBTrayHoverFilter::IsTrayWindow(QObject *watched) {
    return watched->isWidgetType() && watched->objectName() == QLatin1String(TrayWindowName);
}

bool TBTrayHoverFilter::Concerns(QEvent::Type type) {
    switch (type) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::ToolTip:
        return true;
    default:
        return false;
    }
}

bool TBTrayHoverFilter::eventFilter(QObject *watched, QEvent *event) {
    // The type test first: it is the cheap exit for every other event of the application.
    if (!Concerns(event->type()) || !IsTrayWindow(watched))
        return false;
    // The window is remembered at each matching event; the static_cast holds because IsTrayWindow
    // checked isWidgetType.
    TrayWindow = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Enter:
        emit Entered();
        // Only a QEnterEvent carries a position; otherwise the cursor's current position stands
        // in.
        if (const auto *enter = dynamic_cast<QEnterEvent *>(event))
            emit Moved(enter->globalPosition().toPoint());
        else
            emit Moved(QCursor::pos());
        return false;
    case QEvent::Leave:
        emit Left();
        return false;
    case QEvent::MouseMove:
        if (const auto *move = dynamic_cast<QMouseEvent *>(event))
            emit Moved(move->globalPosition().toPoint());
        return false;
    case QEvent::MouseButtonPress:
        emit ButtonDown();
        return false;
    case QEvent::MouseButtonRelease:
        emit ButtonUp();
        return false;
    default:
        // Returning true filters the tool tip out, so the desktop's own tip does not show.
        return HoldToolTip; // QEvent::ToolTip
    }
}
