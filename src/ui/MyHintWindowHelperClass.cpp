/*
 * Shows a hint window above the tray icon: entering the icon starts the single-shot pause, mouse
 * moves record the position, and the pause's end builds the window at that position with the
 * current text. Clicks, exit, the icon's destruction, a balloon and application quit all close the
 * window. Closing resets the unique_ptr, which deletes the window.
 */
#include "MyHintWindowHelperClass.h"

#include "TCoolTrayIcon.h"
#include "TMyHintWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

MyHintWindowHelperClass HintHelper;

MyHintWindowHelperClass::MyHintWindowHelperClass() {
    ShowTimer.setSingleShot(true);
    ShowTimer.setInterval(HintPauseMs);
    connect(&ShowTimer, &QTimer::timeout, this, &MyHintWindowHelperClass::ShowHintWindow);
}

MyHintWindowHelperClass::~MyHintWindowHelperClass() {
    ShowTimer.stop();
    // A window left over after the application object is gone can no longer be destroyed safely;
    // the application's end already took its native window down.
    if (!QApplication::instance())
        (void)Window.release();
}

void MyHintWindowHelperClass::AttachTrayIcon(TCoolTrayIcon *icon) {
    // Closing first keeps a window from the old icon from staying open.
    CloseHintWindow();
    // Drops every connection from the old icon to this helper.
    if (TrayIcon)
        disconnect(TrayIcon, nullptr, this, nullptr);
    TrayIcon = icon;
    if (!icon)
        return;
    connect(icon, &TCoolTrayIcon::Click, this, &MyHintWindowHelperClass::CloseHintWindow);
    connect(icon, &TCoolTrayIcon::MouseUp, this, &MyHintWindowHelperClass::CloseHintWindow);
    connect(icon, &TCoolTrayIcon::MouseDown, this, &MyHintWindowHelperClass::CloseHintWindow);
    connect(icon, &TCoolTrayIcon::MouseExit, this, &MyHintWindowHelperClass::CloseHintWindow);
    connect(icon, &TCoolTrayIcon::MouseMove, this, &MyHintWindowHelperClass::TrayMouseMove);
    connect(icon, &TCoolTrayIcon::MouseEnter, this, &MyHintWindowHelperClass::TrayMouseEnter);
    connect(icon, &QObject::destroyed, this, &MyHintWindowHelperClass::CloseHintWindow);
    connect(icon, &TCoolTrayIcon::BalloonHintRequested, this, [this] {
        CloseHintWindow();
        // The deadline moves 6000 ms ahead. ShowHintWindow waits for it to expire; it starts at 0,
        // already expired, so the first hover shows.
        BalloonShown.setRemainingTime(BalloonTimeMs);
    });
    icon->SetShowHint(false);
    icon->SetWantEnterExitEvents(true);
    icon->SetToolTip(Text);
    // Widgets must go before the application object does.
    if (!QuitConnection && QCoreApplication::instance())
        QuitConnection = connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                                 &MyHintWindowHelperClass::CloseHintWindow);
}

void MyHintWindowHelperClass::SetHintText(const QString &text) {
    Text = text;
    if (TrayIcon)
        TrayIcon->SetToolTip(text);
}

void MyHintWindowHelperClass::TrayMouseMove(const QPoint &screenPos) {
    MouseX = screenPos.x();
    MouseY = screenPos.y();
}

void MyHintWindowHelperClass::TrayMouseEnter() {
    ShowTimer.start();
}

void MyHintWindowHelperClass::ShowHintWindow() {
    CloseHintWindow();
    // While the balloon deadline runs, the window stays closed.
    if (!BalloonShown.hasExpired())
        return;
    Window = std::make_unique<TMyHintWindow>();
    Window->SetText(Text);
    const QPoint mouse(MouseX, MouseY);
    // Without an icon the offset is (0,0).
    const QPoint offset = TrayIcon ? TrayIcon->GetClientIconPos(MouseX, MouseY) : QPoint(0, 0);
    // The screen under the mouse is used, else the primary screen, else an empty rectangle.
    const QScreen *screen = QGuiApplication::screenAt(mouse);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect();
    const QSize iconSize = TrayIcon ? TrayIcon->IconRect().size() : QSize();
    Window->move(TMyHintWindow::PlaceAboveIcon(mouse, offset, Window->size(), area, iconSize));
    Window->show();
    Window->raise();
}

void MyHintWindowHelperClass::CloseHintWindow() {
    // Stopping the timer keeps a pending pause from reopening the window just closed.
    ShowTimer.stop();
    Window.reset();
}

TMyHintWindow *MyHintWindowHelperClass::HintWindow() const {
    return Window.get();
}
