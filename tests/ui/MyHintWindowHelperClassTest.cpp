/*
 * Tests how MyHintWindowHelperClass turns a tray icon's signals into a delayed hint window. The
 * Hover fixture attaches a helper to a real TCoolTrayIcon that never finds a tray, and each test
 * raises the icon's enter, move, exit, click, button and balloon signals itself. The tests then
 * check the helper's waiting state, its window, and that window's text and position. Timing checks
 * run the event loop through ProcessUntil or ProcessFor so the helper's pause timer can fire. A
 * QWidget carrying the hover filter's tray window name stands in for an XEmbed icon window, so
 * placement is checked from real enter and leave events.
 */
#include "MyHintWindowHelperClass.h"

#include "QtWidgetsApp.h"
#include "TBTrayHoverFilter.h"
#include "TCoolTrayIcon.h"
#include "TMyHintWindow.h"
#include "TestEventLoop.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>

namespace {
constexpr int GenerousMs = 5000;
// Three lines separated by line feeds; the tests compare it whole against the window text and the
// tooltip.
const QString StatusText = QStringLiteral("Server: Office [10.1.2.3]\nInternal IP: 192.168.1.20 (On-line)\n"
                                          "External IP: n/a");

// An icon that never finds a tray: its events are raised by the test.
TBTrayPresence::Watch NoTray() {
    return {[] { return false; }, 60000, 1};
}

// Members are built in declaration order, so the application exists before the icon and the
// helper. They are destroyed in reverse, so the helper goes before the icon it is attached to.
struct Hover {
    QApplication &App = EnsureQtWidgetsApp(); // before the icon, which draws its images
    TCoolTrayIcon Icon{NoTray()};
    MyHintWindowHelperClass Helper;
    // The text is set after attaching, so it also reaches the tooltip of an icon that is already
    // attached.
    Hover() {
        Helper.AttachTrayIcon(&Icon);
        Helper.SetHintText(StatusText);
    }
    // A hover in the order the icon reports one: enter first, then the cursor position the window
    // is placed from. After both, the helper is waiting.
    void Enter(QPoint at) {
        emit Icon.MouseEnter();
        emit Icon.MouseMove(at);
    }
};
} // namespace

TEST(MyHintWindowHelperClass, AttachingTurnsTheIconsOwnHintOffAndTheStatusBecomesItsToolTip) {
    EnsureQtWidgetsApp();
    TCoolTrayIcon icon(NoTray());
    icon.SetHint(QStringLiteral("Portwend"));
    MyHintWindowHelperClass helper;
    helper.SetHintText(QStringLiteral("Updating..."));
    helper.AttachTrayIcon(&icon);
    // Attaching takes hovering over: the icon's own hint is switched off, the icon is asked for
    // enter and exit events, and the text set before attaching becomes its tooltip.
    EXPECT_FALSE(icon.ShowHint());
    EXPECT_TRUE(icon.WantEnterExitEvents());
    EXPECT_EQ(icon.ToolTip(), QStringLiteral("Updating..."));
    helper.SetHintText(StatusText);
    EXPECT_EQ(helper.HintText(), StatusText);
    EXPECT_EQ(icon.ToolTip(), StatusText) << "hover shows the status even where the tray sends no hover events";
}

TEST(MyHintWindowHelperClass, RestingLongerThanTheHintPauseShowsTheStatus) {
    Hover hover;
    QElapsedTimer clock;
    clock.start();
    hover.Enter({700, 590});
    EXPECT_TRUE(hover.Helper.IsWaiting());
    EXPECT_EQ(hover.Helper.HintWindow(), nullptr);
    // Runs the event loop until a window exists, which gives the helper's pause timer the chance
    // to fire.
    ASSERT_TRUE(ProcessUntil([&] { return hover.Helper.HintWindow() != nullptr; }));
    // The 50 ms of slack allows for a timer that fires slightly early; the window must not appear
    // much sooner than HintPauseMs.
    EXPECT_GE(clock.elapsed(), MyHintWindowHelperClass::HintPauseMs - 50);
    TMyHintWindow *window = hover.Helper.HintWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Text(), StatusText);
    EXPECT_FALSE(hover.Helper.IsWaiting()) << "each entry shows the window at most once";
    hover.Helper.CloseHintWindow();
}

TEST(MyHintWindowHelperClass, LeavingWithinThePauseShowsNothing) {
    Hover hover;
    hover.Enter({700, 590});
    emit hover.Icon.MouseExit();
    EXPECT_FALSE(hover.Helper.IsWaiting());
    // Running 150 ms past the pause would let a pause timer that was still running fire, so no
    // window here shows that the exit stopped it.
    ProcessFor(MyHintWindowHelperClass::HintPauseMs + 150);
    EXPECT_EQ(hover.Helper.HintWindow(), nullptr);
}

TEST(MyHintWindowHelperClass, ExitClickOrAButtonClosesTheWindow) {
    // Each closer is a pointer to member; Qt signals are ordinary member functions, so calling one
    // through the pointer emits it.
    const std::vector<std::pair<const char *, void (TCoolTrayIcon::*)()>> closers{
        {"exit", &TCoolTrayIcon::MouseExit},
        {"click", &TCoolTrayIcon::Click},
        {"button down", &TCoolTrayIcon::MouseDown},
        {"button up", &TCoolTrayIcon::MouseUp},
    };
    // One Hover serves all four signals. Each round leaves the helper with no window and no pause,
    // which is the state the next round starts from.
    Hover hover;
    for (const auto &[what, signal] : closers) {
        SCOPED_TRACE(what);
        // ShowHintWindow opens the window at once, without the pause, so the closing is tested
        // apart from the timer.
        hover.Helper.ShowHintWindow();
        ASSERT_NE(hover.Helper.HintWindow(), nullptr);
        (hover.Icon.*signal)();
        EXPECT_EQ(hover.Helper.HintWindow(), nullptr);
        // ... and a pending pause as well.
        hover.Enter({10, 10});
        (hover.Icon.*signal)();
        EXPECT_FALSE(hover.Helper.IsWaiting());
    }
}

TEST(MyHintWindowHelperClass, ABalloonClosesTheWindowAndKeepsItAwayWhileItShows) {
    Hover hover;
    hover.Helper.ShowHintWindow();
    ASSERT_NE(hover.Helper.HintWindow(), nullptr);
    // The balloon closes the open window, and ShowHintWindow is then refused for as long as the
    // balloon shows.
    hover.Icon.ShowBalloonHint(QStringLiteral("Status changed"), StatusText, bitInfo, 5);
    EXPECT_EQ(hover.Helper.HintWindow(), nullptr);
    hover.Helper.ShowHintWindow();
    EXPECT_EQ(hover.Helper.HintWindow(), nullptr) << "it would cover the balloon";
}

TEST(MyHintWindowHelperClass, AShownWindowKeepsItsTextUntilTheNextShowing) {
    Hover hover;
    hover.Helper.ShowHintWindow();
    // The new text goes to the tooltip at once, but the open window keeps its text. Only the next
    // ShowHintWindow, after the exit has closed this window, picks the new text up.
    hover.Helper.SetHintText(QStringLiteral("Server: Home [192.0.2.7]"));
    EXPECT_EQ(hover.Helper.HintWindow()->Text(), StatusText);
    EXPECT_EQ(hover.Icon.ToolTip(), QStringLiteral("Server: Home [192.0.2.7]"));
    emit hover.Icon.MouseExit();
    hover.Helper.ShowHintWindow();
    EXPECT_EQ(hover.Helper.HintWindow()->Text(), QStringLiteral("Server: Home [192.0.2.7]"));
    hover.Helper.CloseHintWindow();
}

TEST(MyHintWindowHelperClass, TheWindowSitsAboveTheIconOfAnXEmbedTray) {
    Hover hover;
    // Qt's XEmbed icon window, as the tray would place it: 22 x 22 near the bottom right.
    QWidget trayWindow;
    // Named so that TBTrayHoverFilter takes this widget for the tray's icon window. The icon is
    // placed 30 px in from the screen's right edge and 25 px up from its bottom edge.
    trayWindow.setObjectName(QLatin1String(TBTrayHoverFilter::TrayWindowName));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect iconRect(screen.right() - 30, screen.bottom() - 25, 22, 22);
    trayWindow.setGeometry(iconRect);
    trayWindow.show();
    const QPoint cursor = iconRect.topLeft() + QPoint(7, 9);
    // The local and scene positions are (7, 9) and the global position is the cursor. The helper
    // keeps the global point, and the icon maps it back to (7, 9) inside its window.
    QEnterEvent enter(QPointF(7, 9), QPointF(7, 9), QPointF(cursor));
    QCoreApplication::sendEvent(&trayWindow, &enter);
    EXPECT_EQ(hover.Helper.MousePos(), cursor);
    EXPECT_EQ(hover.Icon.GetClientIconPos(cursor.x(), cursor.y()), QPoint(7, 9));
    ASSERT_TRUE(ProcessUntil([&] { return hover.Helper.HintWindow() != nullptr; }));

    const QRect shown = hover.Helper.HintWindow()->geometry();
    // The window's left edge starts at the icon's left, screen.right() - 30. Any window wider than
    // 30 px would pass the screen edge, so it is shifted until its right edge is screen.right() -
    // 1.
    EXPECT_EQ(shown.bottom(), iconRect.top() - 2) << "bottom edge one pixel above the icon";
    EXPECT_EQ(shown.right(), screen.right() - 1) << "shifted left to stay inside the screen";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&trayWindow, &leave);
    // A Leave on the icon window closes the hint, just as a MouseExit would.
    EXPECT_EQ(hover.Helper.HintWindow(), nullptr);
}

// Destroying the icon before the helper closes the helper's window. Afterwards the helper keeps
// working on its own.
TEST(MyHintWindowHelperClass, AnIconThatGoesAwayTakesTheWindowWithIt) {
    EnsureQtWidgetsApp();
    MyHintWindowHelperClass helper;
    auto icon = std::make_unique<TCoolTrayIcon>(NoTray());
    helper.AttachTrayIcon(icon.get());
    helper.ShowHintWindow();
    ASSERT_NE(helper.HintWindow(), nullptr);
    icon.reset();
    EXPECT_EQ(helper.HintWindow(), nullptr);
    helper.SetHintText(QStringLiteral("x")); // no icon left to update: nothing breaks
    helper.ShowHintWindow();
    // Without an icon, ShowHintWindow still opens a window.
    EXPECT_NE(helper.HintWindow(), nullptr);
    helper.CloseHintWindow();
}

TEST(MyHintWindowHelperClass, TheGlobalHelperStartsEmptyAndIdle) {
    EnsureQtWidgetsApp();
    // HintHelper is the program-wide instance; nothing in these tests touches it.
    EXPECT_TRUE(HintHelper.HintText().isEmpty());
    EXPECT_EQ(HintHelper.HintWindow(), nullptr);
    EXPECT_FALSE(HintHelper.IsWaiting());
}
