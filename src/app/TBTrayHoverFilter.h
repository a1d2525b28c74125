#pragma once
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

class QWidget;

// Hover and button events of the icon's window in an XEmbed tray. QSystemTrayIcon keeps that window
// to itself (a private widget named QSystemTrayIconSys, mouse tracking on), so the events are read
// with an application-wide event filter. Where the tray is a StatusNotifierItem host there is no such
// window and nothing arrives: the host draws the icon itself and does not report hovering.
class TBTrayHoverFilter : public QObject {
    Q_OBJECT
public:
    static inline const char *const TrayWindowName = "QSystemTrayIconSys";

    explicit TBTrayHoverFilter(QObject *parent = nullptr);
    ~TBTrayHoverFilter() override;

    // While true, the desktop's tool tip on the tray window is held back.
    void SetHoldToolTip(bool hold) { HoldToolTip = hold; }
    // The tray window's place on the screen, once it had an event; empty before.
    QRect IconRect() const;

signals:
    void Entered();
    void Moved(const QPoint &screenPos);
    void Left();
    void ButtonDown();
    void ButtonUp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static bool Concerns(QEvent::Type type);
    static bool IsTrayWindow(QObject *watched);

    bool HoldToolTip = false;
    QPointer<QWidget> TrayWindow;
};
