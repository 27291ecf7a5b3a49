// Dragging the window by its background, with mouse events delivered to the window as the
// platform delivers them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QWindow>

#include "gui/go_button.h"
#include "gui/m_button.h"
#include "gui/news_view.h"
#include "gui/x_button.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

// Presses the mouse at chosen points of the launcher window, moves it and compares the frame's
// position before and after. The table sends its events to the native window, so Qt itself decides
// which widget is hit and whether the press travels on to the panel. The step tests send events
// directly to the panel instead, which gives them full control over the global position and the
// buttons held. In both, the panel's dragging flag tells whether a drag is still running.
struct DragCase {
  const char* name;
  // A function rather than a fixed point, because it is called after the test has shown the bar
  // and set the status text, and so uses the geometry of that moment.
  std::function<QPoint(LauncherPanel&)> where;  // in window coordinates
  Qt::MouseButton button;
  bool drags;
};

void PrintTo(const DragCase& c, std::ostream* out) {
  *out << c.name;
}

// The geometry is relative to the parent, so the result is a window coordinate only for a direct
// child of a panel that starts at the window's origin.
QPoint centreOf(QWidget* widget) {
  return widget->geometry().center();
}

class Dragging : public ::testing::TestWithParam<DragCase> {};

TEST_P(Dragging, MovesTheWindowOnlyFromTheBackground) {
  const DragCase& c = GetParam();
  LauncherWindow window;
  // A hidden widget receives no press, so without this the ProgressBar row would hit whatever lies
  // behind the bar and would test nothing of its own.
  window.panel().progress->show();
  // The markup makes the StatusLine row press on a label that holds formatted text, not just plain
  // words.
  window.panel().SetStatusLabel("Patching <b>files</b>");
  QWindow* handle = window.frame->windowHandle();
  const QPoint start = c.where(window.panel());
  const QPoint framePos = window.frame->pos();

  QTest::mousePress(handle, c.button, {}, start);
  QTest::mouseMove(handle, start + QPoint(37, 21));
  // Read before the release, so the value is the effect of the move alone. The release reuses the
  // same window point, which after a drag lies at a different place on the screen.
  const QPoint moved = window.frame->pos() - framePos;
  QTest::mouseRelease(handle, c.button, {}, start + QPoint(37, 21));

  EXPECT_EQ(moved, c.drags ? QPoint(37, 21) : QPoint(0, 0));
  EXPECT_FALSE(window.panel().dragging);
}

// The background appears with three mouse buttons to show that only the left one drags. Rows for
// the labels and the bar expect the press to reach the panel, while rows for the controls and the
// news panel expect it to be kept from it.
INSTANTIATE_TEST_SUITE_P(
    PressTargets, Dragging,
    ::testing::Values(
        DragCase{"BackgroundLeft", [](LauncherPanel&) { return QPoint(420, 600); }, Qt::LeftButton,
                 true},
        DragCase{"BackgroundRight", [](LauncherPanel&) { return QPoint(420, 600); },
                 Qt::RightButton, false},
        DragCase{"BackgroundMiddle", [](LauncherPanel&) { return QPoint(420, 600); },
                 Qt::MiddleButton, false},
        DragCase{"StatusLine",
                 [](LauncherPanel& p) { return p.label->geometry().topLeft() + QPoint(90, 20); },
                 Qt::LeftButton, true},
        DragCase{"NewsTitle", [](LauncherPanel&) { return QPoint(230, 180); }, Qt::LeftButton,
                 true},
        DragCase{"VersionLabel", [](LauncherPanel& p) { return centreOf(p.versionLabel); },
                 Qt::LeftButton, true},
        DragCase{"ProgressBar", [](LauncherPanel& p) { return centreOf(p.progress); },
                 Qt::LeftButton, true},
        DragCase{"CloseButton", [](LauncherPanel& p) { return centreOf(p.xButton); },
                 Qt::LeftButton, false},
        DragCase{"MinimiseButton", [](LauncherPanel& p) { return centreOf(p.mButton); },
                 Qt::LeftButton, false},
        DragCase{"GoButton", [](LauncherPanel& p) { return centreOf(p.goButton); }, Qt::LeftButton,
                 false},
        DragCase{"PasswordBox", [](LauncherPanel& p) { return centreOf(p.pbox); }, Qt::LeftButton,
                 false},
        DragCase{"AccountBox", [](LauncherPanel& p) { return centreOf(p.ubox); }, Qt::LeftButton,
                 false},
        DragCase{"NewsPanel", [](LauncherPanel& p) { return centreOf(p.news); }, Qt::LeftButton,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DraggingSteps, EveryMoveFollowsThePointerUntilRelease) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  const QPoint framePos = window.frame->pos();
  const QPoint origin = panel.mapToGlobal(QPoint(420, 600));
  // Takes global positions and works out the local one for each event, because the panel moves
  // under the pointer during the drag. After the first move has shifted the window by (10, 5), the
  // global offset (25, -5) is the local point (435, 590), not (445, 595).
  auto mouse = [&](QEvent::Type type, QPoint global, Qt::MouseButton button,
                   Qt::MouseButtons held) {
    QMouseEvent event(type, panel.mapFromGlobal(global), global, button, held, {});
    QCoreApplication::sendEvent(&panel, &event);
  };

  mouse(QEvent::MouseButtonPress, origin, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, origin + QPoint(10, 5), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, origin + QPoint(25, -5), Qt::NoButton, Qt::LeftButton);
  // The offset is that of the last pointer position from the press. Adding up the two moves would
  // give (35, 0) instead.
  EXPECT_EQ(window.frame->pos() - framePos, QPoint(25, -5));
  // A release of another button does not end the drag.
  mouse(QEvent::MouseButtonRelease, origin + QPoint(25, -5), Qt::RightButton, Qt::LeftButton);
  EXPECT_TRUE(panel.dragging);
  mouse(QEvent::MouseButtonRelease, origin + QPoint(25, -5), Qt::LeftButton, Qt::NoButton);
  // Moves well away from the last position, so a drag that had survived the release would show as
  // a changed frame position.
  mouse(QEvent::MouseMove, origin + QPoint(80, 80), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(window.frame->pos() - framePos, QPoint(25, -5)) << "no move after the release";
}

TEST(DraggingSteps, LeavingThePanelEndsTheDrag) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  const QPoint framePos = window.frame->pos();
  const QPoint origin = panel.mapToGlobal(QPoint(420, 600));
  QMouseEvent press(QEvent::MouseButtonPress, QPoint(420, 600), origin, Qt::LeftButton,
                    Qt::LeftButton, {});
  QCoreApplication::sendEvent(&panel, &press);
  ASSERT_TRUE(panel.dragging);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&panel, &leave);
  EXPECT_FALSE(panel.dragging);
  // The move still reports the left button as held, so the leave must have ended the drag by
  // itself. The window has not moved, which is why the local point (470, 650) matches the global
  // offset of (50, 50).
  QMouseEvent move(QEvent::MouseMove, QPoint(470, 650), origin + QPoint(50, 50), Qt::NoButton,
                   Qt::LeftButton, {});
  QCoreApplication::sendEvent(&panel, &move);
  EXPECT_EQ(window.frame->pos(), framePos);
}

}  // namespace
}  // namespace fzw::test
