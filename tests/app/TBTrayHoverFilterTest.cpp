/*
 * Checks that TBTrayHoverFilter picks the tray icon window out by its object name,
 * TBTrayHoverFilter::TrayWindowName, and turns that window's enter, move, button and leave events
 * into its Entered, Moved, ButtonDown, ButtonUp and Left signals. Widgets with any other name are
 * left alone. The tests never hand the window to the filter: they only construct the filter and
 * send events straight to the window. The filter must therefore see events for the whole
 * application and stop once it is destroyed. While SetHoldToolTip(true) is set, it also swallows
 * the window's tool-tip events and remembers where the icon is.
 */
#include "TBTrayHoverFilter.h"

#include "QtWidgetsApp.h"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

namespace {
// Stands in for Qt's XEmbed icon window; counts the tool-tip events that reach it.
class FakeTrayWindow : public QWidget {
public:
    explicit FakeTrayWindow(const char *name) { setObjectName(QLatin1String(name)); }
    int ToolTips = 0;

protected:
    // Accepting the tool tip here means ToolTips rises only when the event got past the filter, so
    // the count shows whether the filter held it back.
    bool event(QEvent *event) override {
        if (event->type() == QEvent::ToolTip) {
            ++ToolTips;
            return true;
        }
        return QWidget::event(event);
    }
};

struct Seen {
    int Entered = 0, Left = 0, Down = 0, Up = 0;
    std::vector<QPoint> Moves;
};

// The lambdas capture seen by reference, so seen must outlive the filter's connections; in the
// last test the filter dies first.
void Watch(TBTrayHoverFilter &filter, Seen &seen) {
    QObject::connect(&filter, &TBTrayHoverFilter::Entered, [&] { ++seen.Entered; });
    QObject::connect(&filter, &TBTrayHoverFilter::Left, [&] { ++seen.Left; });
    QObject::connect(&filter, &TBTrayHoverFilter::ButtonDown, [&] { ++seen.Down; });
    QObject::connect(&filter, &TBTrayHoverFilter::ButtonUp, [&] { ++seen.Up; });
    QObject::connect(&filter, &TBTrayHoverFilter::Moved, [&](const QPoint &p) { seen.Moves.push_back(p); });
}

// One full gesture: enter, a move, then a right-button press and release, then leave. The global
// positions 703,584 and 705,586 are what the tests expect back from Moved, so Moved reports screen
// coordinates, not window-local ones.
void SendHover(QWidget &window) {
    QEnterEvent enter(QPointF(3, 4), QPointF(3, 4), QPointF(703, 584));
    QCoreApplication::sendEvent(&window, &enter);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 6), QPointF(705, 586), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 6), QPointF(705, 586), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 6), QPointF(705, 586), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&window, &leave);
}

// Returns 1 if the tool tip reached the window and 0 if the filter swallowed it.
int SendToolTip(FakeTrayWindow &window) {
    const int before = window.ToolTips;
    QHelpEvent tip(QEvent::ToolTip, QPoint(5, 6), QPoint(705, 586));
    QCoreApplication::sendEvent(&window, &tip);
    return window.ToolTips - before;
}
} // namespace

TEST(TBTrayHoverFilter, TheTrayWindowsEventsBecomeHoverAndButtons) {
    EnsureQtWidgetsApp();
    TBTrayHoverFilter filter;
    Seen seen;
    Watch(filter, seen);
    FakeTrayWindow window(TBTrayHoverFilter::TrayWindowName);
    SendHover(window);
    EXPECT_EQ(seen.Entered, 1);
    EXPECT_EQ(seen.Left, 1);
    EXPECT_EQ(seen.Down, 1);
    EXPECT_EQ(seen.Up, 1);
    // Two moves, from the enter and the move event; the press and release add no positions.
    EXPECT_EQ(seen.Moves, (std::vector<QPoint>{{703, 584}, {705, 586}}));
}

TEST(TBTrayHoverFilter, OtherWidgetsAreLeftAlone) {
    EnsureQtWidgetsApp();
    TBTrayHoverFilter filter;
    // Holding tool tips is switched on, yet the other-named window below must still get its tool
    // tip.
    filter.SetHoldToolTip(true);
    Seen seen;
    Watch(filter, seen);
    FakeTrayWindow window("SomethingElse");
    SendHover(window);
    EXPECT_EQ(seen.Entered + seen.Left + seen.Down + seen.Up, 0);
    EXPECT_TRUE(seen.Moves.empty());
    EXPECT_EQ(SendToolTip(window), 1);
}

TEST(TBTrayHoverFilter, TheDesktopToolTipIsHeldBackOnlyWhenAsked) {
    EnsureQtWidgetsApp();
    TBTrayHoverFilter filter;
    FakeTrayWindow window(TBTrayHoverFilter::TrayWindowName);
    EXPECT_EQ(SendToolTip(window), 1);
    filter.SetHoldToolTip(true);
    EXPECT_EQ(SendToolTip(window), 0);
    filter.SetHoldToolTip(false);
    EXPECT_EQ(SendToolTip(window), 1);
}

TEST(TBTrayHoverFilter, KnowsWhereTheIconIsOnceItHadAnEvent) {
    EnsureQtWidgetsApp();
    TBTrayHoverFilter filter;
    // Before any event reaches the icon window, the filter has no position and reports an invalid
    // rectangle.
    EXPECT_FALSE(filter.IconRect().isValid());
    FakeTrayWindow window(TBTrayHoverFilter::TrayWindowName);
    window.setGeometry(700, 580, 22, 22);
    window.show();
    SendHover(window);
    // A shown top-level widget's geometry is in screen coordinates, so the rectangle equals the
    // geometry set above.
    EXPECT_EQ(filter.IconRect(), QRect(700, 580, 22, 22));
}

TEST(TBTrayHoverFilter, NothingArrivesAfterTheFilterIsGone) {
    EnsureQtWidgetsApp();
    Seen seen;
    FakeTrayWindow window(TBTrayHoverFilter::TrayWindowName);
    {
        TBTrayHoverFilter filter;
        Watch(filter, seen);
        // The hold is set and then the filter is destroyed at the end of this scope; afterwards
        // neither the signals nor the hold may act.
        filter.SetHoldToolTip(true);
    }
    SendHover(window);
    EXPECT_EQ(seen.Entered, 0);
    EXPECT_EQ(SendToolTip(window), 1);
}
