/*
 * Builds the tray hint from three nested widgets (a black frame filling the window, a
 * tool-tip-coloured panel inset by FrameWidth, and a label at TextMargin inside it) and resizes
 * all three whenever the text changes. PlaceAboveIcon is a pure function of its arguments.
 */
#include "TMyHintWindow.h"

#include <QFrame>
#include <QLabel>
#include <QToolTip>

#include <algorithm>

TMyHintWindow::TMyHintWindow(QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::WindowTransparentForInput),
      SvartBorder(new QFrame(this)), VitBakgrund(new QFrame(SvartBorder)), Hint(new QLabel(VitBakgrund)) {
    setObjectName(QStringLiteral("MyHintWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(QToolTip::font());

    SvartBorder->setObjectName(QStringLiteral("SvartBorder"));
    SvartBorder->setAutoFillBackground(true);
    QPalette black = SvartBorder->palette();
    black.setColor(QPalette::Window, Qt::black);
    SvartBorder->setPalette(black);

    VitBakgrund->setObjectName(QStringLiteral("VitBakgrund"));
    VitBakgrund->setAutoFillBackground(true);
    const QPalette tip = QToolTip::palette();
    QPalette inside = VitBakgrund->palette();
    inside.setColor(QPalette::Window, tip.color(QPalette::Inactive, QPalette::ToolTipBase));
    inside.setColor(QPalette::WindowText, tip.color(QPalette::Inactive, QPalette::ToolTipText));
    VitBakgrund->setPalette(inside);

    Hint->setObjectName(QStringLiteral("Hint"));
    Hint->setTextFormat(Qt::PlainText);
    Hint->move(TextMargin, TextMargin);
    // Sizes the window for an empty label, so the frames have a geometry before the first real
    // text.
    SetText(QString());
}

void TMyHintWindow::SetText(const QString &text) {
    Hint->setText(text);
    Hint->adjustSize();
    const QSize label = Hint->size();
    // A label of 100 × 16 gives a window of 106 × 22, with Border (3) on each side.
    resize(label.width() + 2 * Border, label.height() + 2 * Border);
    SvartBorder->setGeometry(rect());
    VitBakgrund->setGeometry(FrameWidth, FrameWidth, width() - 2 * FrameWidth, height() - 2 * FrameWidth);
}

QString TMyHintWindow::Text() const {
    return Hint->text();
}

QPoint TMyHintWindow::PlaceAboveIcon(QPoint mouse, QPoint iconOffset, QSize windowSize, QRect screen, QSize iconSize) {
    const int iconTop = mouse.y() - iconOffset.y();
    int left = mouse.x() - iconOffset.x();
    int top = iconTop - windowSize.height() - 1;
    if (!screen.isValid())
        return {left, top}; // no screen known: nothing to keep inside
    // screen.right() is the last pixel column: a 200-wide window at left 1800 on a screen whose
    // right is 1919 overflows by 81 and moves to 1719, ending at 1918, one pixel inside.
    const int overflow = left + windowSize.width() - screen.right();
    if (overflow > 0)
        left -= overflow;
    if (top < screen.top()) {
        const int iconHeight = iconSize.height() > 0 ? iconSize.height() : AssumedIconHeight;
        // The max covers a cursor lying below the assumed icon bottom, so the window starts below
        // whichever is lower.
        top = std::max(iconTop + iconHeight, mouse.y()) + 1;
    }
    return {left, top};
}
