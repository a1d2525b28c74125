#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class QFrame;
class QLabel;

// The tray hint window: the status text in the tool-tip colours inside a 1-pixel black frame, on top
// of every window, never taking the keyboard focus or the mouse (so it cannot cover the icon it
// describes and make it lose the hover).
//
//   +--------------------+  SvartBorder: black, the whole window
//   |+------------------+|  VitBakgrund: tool-tip background, 1 px inside the edge
//   ||  Hint label      ||  Hint: at (2, 2) inside VitBakgrund, sized to its text
//   |+------------------+|
//   +--------------------+  window = label + 6 in each direction
class TMyHintWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int FrameWidth = 1;
    static constexpr int TextMargin = 2;
    static constexpr int Border = FrameWidth + TextMargin; // label to window edge, each side

    explicit TMyHintWindow(QWidget *parent = nullptr);

    // Shows text (plain text; each LF starts a line) and sizes the window to it.
    void SetText(const QString &text);
    QString Text() const;
    QLabel *HintLabel() const { return Hint; }

    // Where a window of windowSize goes for a cursor at mouse whose offset inside the icon is
    // iconOffset: its bottom edge one pixel above the icon, its left edge at the icon's, pushed left
    // so that it ends one pixel inside the screen's right edge. Where the screen has no room above
    // the icon (a panel at the top), one pixel below the icon instead, so it never covers the icon;
    // iconSize: the icon's size, where the tray tells it. The left and bottom edges are not checked.
    static QPoint PlaceAboveIcon(QPoint mouse, QPoint iconOffset, QSize windowSize, QRect screen,
                                 QSize iconSize = QSize());
    // The icon height assumed where the tray does not tell it: a common panel's.
    static constexpr int AssumedIconHeight = 24;

private:
    QFrame *SvartBorder;
    QFrame *VitBakgrund;
    QLabel *Hint;
};
