#pragma once
#include <QDeadlineTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class TCoolTrayIcon;
class TMyHintWindow;

// Shows the multi-line status text in a small window above the tray icon when the mouse rests on it,
// and keeps the same text as the icon's tool tip.
//
// Where the tray passes hover on (an XEmbed tray), entering the icon starts the hint pause; when it
// is over, the window is built with the text of that moment and shown above the icon. Leaving the
// icon or pressing a button on it closes the window. StatusNotifierItem hosts report no hovering:
// there the tool tip, which the host shows, is what the user sees.
//
// A balloon shown at the icon takes the place of the hint: the window closes and shows no more until
// the balloon has had its time, since it would cover the balloon.
//
// UI thread only. The one instance is the global HintHelper; it creates no window before a hover.
class MyHintWindowHelperClass : public QObject {
    Q_OBJECT
public:
    static constexpr int HintPauseMs = 500;
    // How long after a balloon the hint stays away: the balloons' five seconds and their fading.
    static constexpr int BalloonTimeMs = 6000;

    MyHintWindowHelperClass();
    ~MyHintWindowHelperClass() override;

    // Hooks the icon's events, switches its own hint off and asks it for enter and exit events.
    // A second call moves the helper to the new icon. Null detaches.
    void AttachTrayIcon(TCoolTrayIcon *icon);

    // The text to show, with LF line breaks; takes effect at the next showing, and at once as the
    // icon's tool tip. A window already shown keeps its text.
    void SetHintText(const QString &text);
    QString HintText() const { return Text; }

    // Builds, sizes, places and shows the window (the hint pause's end).
    void ShowHintWindow();
    // Stops the hint pause and closes the window.
    void CloseHintWindow();

    TMyHintWindow *HintWindow() const;
    bool IsWaiting() const { return ShowTimer.isActive(); }
    QPoint MousePos() const { return {MouseX, MouseY}; }

private:
    void TrayMouseMove(const QPoint &screenPos);
    void TrayMouseEnter();

    std::unique_ptr<TMyHintWindow> Window;
    int MouseX = 0;
    int MouseY = 0;
    QTimer ShowTimer;
    QDeadlineTimer BalloonShown{0};
    QString Text;
    QPointer<TCoolTrayIcon> TrayIcon;
    QMetaObject::Connection QuitConnection;
};

// The process's one hint helper; lives from program load to exit.
extern MyHintWindowHelperClass HintHelper;
