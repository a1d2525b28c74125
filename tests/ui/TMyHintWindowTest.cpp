/*
 * Tests TMyHintWindow on its own. PlaceAboveIcon is checked as pure arithmetic over the cursor,
 * the cursor's offset inside the icon, the window size and the screen rectangle. Further tests
 * check how the window is sized and framed around its label, the colours it draws, that text stays
 * plain, and the flags that keep it on top without focus or input.
 */
#include "TMyHintWindow.h"

#include "QtWidgetsApp.h"

#include <QFrame>
#include <QLabel>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {
const QString StatusText = QStringLiteral("Server: Office [10.1.2.3]\nInternal IP: 192.168.1.20 (On-line)\n"
                                          "External IP: n/a");
}

TEST(TMyHintWindow, PlacementAboveTheIconKeptOnScreen) {
    struct Case {
        const char *What;
        QPoint Mouse;
        QPoint Offset;
        QSize Size;
        QRect Screen;
        QPoint Expected;
    };
    const QRect primary(0, 0, 1280, 1024);
    // x is mouse.x - offset.x, and y is mouse.y - offset.y - height - 1. In the first case that
    // gives 1000 - 5 = 995 and 1010 - 6 - 50 - 1 = 953, so the bottom row is 1002 and the icon's
    // top is 1004. A window past the right edge is moved to screen.right() - width; for example,
    // 1267 + 150 overflows, so x becomes 1279 - 150 = 1129. A top above the screen's top puts the
    // window below the icon instead: -45 becomes 6 + 24 + 1, with 24 taken as the icon height when
    // none is given.
    const std::vector<Case> cases{
        {"bottom edge 1 px above the icon, left edge at the icon's",
         {1000, 1010},
         {5, 6},
         {150, 50},
         primary,
         {995, 953}},
        {"past the right edge: shifted so left + width = screen width - 1",
         {1270, 1010},
         {3, 6},
         {150, 50},
         primary,
         {1129, 953}},
        {"ending exactly at screen width - 1 stays", {1132, 1010}, {3, 6}, {150, 50}, primary, {1129, 953}},
        {"one pixel further is shifted by one", {1133, 1010}, {3, 6}, {150, 50}, primary, {1129, 953}},
        {"panel at the top: below the icon, never over it", {600, 10}, {4, 4}, {150, 50}, primary, {596, 6 + 24 + 1}},
        {"a top of exactly 0 stays", {600, 55}, {4, 4}, {150, 50}, primary, {596, 0}},
        {"the left edge is not checked", {2, 1000}, {10, 5}, {150, 50}, primary, {-8, 944}},
        {"the bottom edge is not checked", {100, 2000}, {0, 0}, {150, 50}, primary, {100, 1949}},
        {"right edge of a second screen", {3190, 1070}, {5, 5}, {150, 50}, QRect(1280, 0, 1920, 1080), {3049, 1014}},
        {"top of a screen that starts lower", {300, 120}, {4, 4}, {150, 50}, QRect(0, 100, 800, 600), {296, 141}},
        {"no screen known: nothing is clamped", {5, 5}, {0, 0}, {150, 50}, QRect(), {5, -46}},
    };
    // The second screen's right edge is 3199, so x is 3049. On the lower screen, 120 - 4 - 51 = 65
    // lies above its top of 100, so the window goes to 116 + 24 + 1 = 141.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(TMyHintWindow::PlaceAboveIcon(c.Mouse, c.Offset, c.Size, c.Screen), c.Expected);
    }
    // Where the tray tells the icon's size, the window starts one pixel below it.
    EXPECT_EQ(TMyHintWindow::PlaceAboveIcon({600, 10}, {4, 4}, {150, 50}, primary, {32, 32}), QPoint(596, 6 + 32 + 1));
}

TEST(TMyHintWindow, SizedToTheTextWithAFrameAndTwoPixelsInside) {
    EnsureQtWidgetsApp();
    TMyHintWindow window;
    window.SetText(StatusText);
    const QLabel *label = window.HintLabel();
    EXPECT_EQ(window.Text(), StatusText);
    // The label sits 2 px in from the left and top, and the window is 6 px larger each way, so 4
    // px remain to the right of the label and below it.
    EXPECT_EQ(window.size(), label->size() + QSize(6, 6));
    EXPECT_EQ(label->pos(), QPoint(2, 2));
    // SvartBorder covers the whole window; VitBakgrund is inset 1 px on every side, so exactly one
    // pixel of the border shows.
    EXPECT_EQ(window.findChild<QFrame *>("SvartBorder")->geometry(), window.rect());
    EXPECT_EQ(window.findChild<QFrame *>("VitBakgrund")->geometry(),
              QRect(1, 1, window.width() - 2, window.height() - 2));
    const QFontMetrics metrics(label->font());
    // The two line feeds in StatusText give three lines.
    EXPECT_GE(label->height(), 3 * metrics.height()) << "one line per LF";
    EXPECT_LT(label->height(), 4 * metrics.height());
    // The label is at least as wide as the longest of the three lines.
    EXPECT_GE(label->width(), metrics.horizontalAdvance(QStringLiteral("Internal IP: 192.168.1.20 (On-line)")));

    const QSize threeLines = window.size();
    // Shorter text shrinks the window again, keeping the same 6-pixel rule.
    window.SetText(QStringLiteral("Updating..."));
    EXPECT_LT(window.height(), threeLines.height());
    EXPECT_EQ(window.size(), window.HintLabel()->size() + QSize(6, 6));
}

TEST(TMyHintWindow, DrawsABlackFrameAroundTheToolTipColour) {
    EnsureQtWidgetsApp();
    TMyHintWindow window;
    window.SetText(StatusText);
    // grab renders the window into a pixmap without showing it.
    const QImage image = window.grab().toImage();
    const int right = image.width() - 1, bottom = image.height() - 1;
    for (const QPoint edge : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom),
                              QPoint(right / 2, 0), QPoint(0, bottom / 2)})
        EXPECT_EQ(image.pixelColor(edge), QColor(Qt::black)) << edge.x() << "," << edge.y();
    // The background is the inactive ToolTipBase colour of QToolTip's palette, starting at the
    // first pixel inside the border.
    const QColor background = QToolTip::palette().color(QPalette::Inactive, QPalette::ToolTipBase);
    EXPECT_EQ(image.pixelColor(1, 1), background);
    EXPECT_EQ(image.pixelColor(2, 2), background);
    EXPECT_EQ(image.pixelColor(right - 1, bottom - 1), background);
}

TEST(TMyHintWindow, TextIsPlainNeverMarkup) {
    EnsureQtWidgetsApp();
    TMyHintWindow window;
    // The markup characters are shown as written and kept in Text.
    window.SetText(QStringLiteral("<b>Office</b> & <i>home</i>"));
    EXPECT_EQ(window.HintLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window.Text(), QStringLiteral("<b>Office</b> & <i>home</i>"));
}

TEST(TMyHintWindow, StaysOnTopWithoutFocusOrMouse) {
    EnsureQtWidgetsApp();
    TMyHintWindow window;
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(window.objectName(), QStringLiteral("MyHintWindow"));
    EXPECT_NE(window.findChild<QLabel *>("Hint"), nullptr);
}
