// The image buttons' event rules: which picture shows, the two flags and when Clicked runs.
#include <gtest/gtest.h>

#include <QEvent>
#include <QMouseEvent>
#include <QTest>

#include "gui/go_button.h"
#include "gui/image_button.h"
#include "gui/m_button.h"
#include "gui/x_button.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

// Feeds sequences of enter, leave, press and release events to image buttons and checks the
// resulting picture, flags and click count. CountingButton replaces the click action with a
// counter, so the table of cases exercises the event handling alone, while the later tests use the
// panel's own buttons with their real actions. Events are delivered synchronously, which lets a
// test read the button's state straight after a step. PaintCounter relies on the same property to
// separate immediate repaints from queued ones.
class CountingButton : public ImageButton {
 public:
  CountingButton(LauncherPanel* owner, const QString& folder) : ImageButton(owner, folder) {}
  void Clicked() override { ++clicks; }
  int clicks = 0;
};

// Counts the paints a button gets, to tell a repaint at once from one left for later.
class PaintCounter : public QObject {
 public:
  // Returning false lets the event go on to the button, so counting does not suppress the
  // painting.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

enum class Step {
  Enter,
  Leave,
  PressLeft,
  ReleaseLeft,
  PressRight,
  ReleaseRight,
  PressMiddle,
  ReleaseMiddle,
  Disable,
  Enable
};
enum class Shown { Normal, Hover, Depressed };

// One row of the event table: the steps run in order on a fresh button, and the remaining fields
// are its state after the last step. In the rows below the three values after the picture are
// hovering, depressed and clicks.
struct ButtonCase {
  const char* name;
  std::vector<Step> steps;
  Shown shown;
  bool hovering;
  bool depressed;
  int clicks;
  // Rows that leave this out use a folder that has all three pictures. The rows for a missing
  // hover or depressed picture name another folder, and there the normal picture must stay while
  // the flags still change.
  const char* folder = "GoButton";
};

void PrintTo(const ButtonCase& c, std::ostream* out) {
  *out << c.name;
}

// The event carries nothing but its type, and sendEvent returns after the button has handled it,
// so no event loop has to run before the state is checked.
void send(QWidget* button, QEvent::Type type) {
  QEvent event(type);
  QCoreApplication::sendEvent(button, &event);
}

// A press sent this way does not bring an enter with it, which is how the rows without Step::Enter
// click a button that is not hovered.
void apply(CountingButton& button, Step step) {
  switch (step) {
    case Step::Enter:
      return send(&button, QEvent::Enter);
    case Step::Leave:
      return send(&button, QEvent::Leave);
    case Step::PressLeft:
      return QTest::mousePress(&button, Qt::LeftButton);
    case Step::ReleaseLeft:
      return QTest::mouseRelease(&button, Qt::LeftButton);
    case Step::PressRight:
      return QTest::mousePress(&button, Qt::RightButton);
    case Step::ReleaseRight:
      return QTest::mouseRelease(&button, Qt::RightButton);
    case Step::PressMiddle:
      return QTest::mousePress(&button, Qt::MiddleButton);
    case Step::ReleaseMiddle:
      return QTest::mouseRelease(&button, Qt::MiddleButton);
    case Step::Disable:
      // Sets the button's own flag instead of calling setEnabled. Qt withholds mouse events from a
      // disabled widget, so with setEnabled the disabled rows would never reach the button's
      // handlers.
      button.enabled = false;
      return;
    case Step::Enable:
      button.enabled = true;
      return;
  }
}

// Returns a reference into the button, valid as long as the button lives. Normal leaves the switch
// by break, so the last return also serves as the fallback for a value outside the enum.
const QPixmap& picture(const CountingButton& button, Shown shown) {
  switch (shown) {
    case Shown::Hover:
      return button.hover;
    case Shown::Depressed:
      return button.depressed;
    case Shown::Normal:
      break;
  }
  return button.normal;
}

class ImageButtonRules : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ImageButtonRules, ShowsItsPictureAndClicks) {
  const ButtonCase& c = GetParam();
  LauncherWindow window;
  CountingButton button(&window.panel(), c.folder);
  button.show();
  for (Step step : c.steps) apply(button, step);

  EXPECT_TRUE(shows(button, picture(button, c.shown)));
  EXPECT_EQ(button.isHovering, c.hovering);
  EXPECT_EQ(button.isDepressed, c.depressed);
  EXPECT_EQ(button.clicks, c.clicks);
  EXPECT_TRUE(button.isEnabled()) << "the widget itself is never disabled";
}

using S = Step;
// LeaveWhilePressedThenRelease shows how the flags interact. Enter sets hovering and the press
// sets depressed; the leave clears hovering but keeps the depressed picture; the release clears
// depressed and counts one click. Since the pointer is no longer over the button, the release
// brings back the normal picture, whereas in ClickWhileOver it brings back the hover picture.
INSTANTIATE_TEST_SUITE_P(
    EventTable, ImageButtonRules,
    ::testing::Values(
        ButtonCase{"AtRest", {}, Shown::Normal, false, false, 0},
        ButtonCase{"Enter", {S::Enter}, Shown::Hover, true, false, 0},
        ButtonCase{"EnterLeave", {S::Enter, S::Leave}, Shown::Normal, false, false, 0},
        ButtonCase{"Press", {S::Enter, S::PressLeft}, Shown::Depressed, true, true, 0},
        ButtonCase{"ClickWhileOver",
                   {S::Enter, S::PressLeft, S::ReleaseLeft},
                   Shown::Hover,
                   true,
                   false,
                   1},
        ButtonCase{"ClickNotOver", {S::PressLeft, S::ReleaseLeft}, Shown::Normal, false, false, 1},
        ButtonCase{
            "RightClick", {S::Enter, S::PressRight, S::ReleaseRight}, Shown::Hover, true, false, 1},
        ButtonCase{
            "MiddleClick", {S::PressMiddle, S::ReleaseMiddle}, Shown::Normal, false, false, 1},
        ButtonCase{"LeaveWhilePressed",
                   {S::Enter, S::PressLeft, S::Leave},
                   Shown::Depressed,
                   false,
                   true,
                   0},
        ButtonCase{"LeaveWhilePressedThenRelease",
                   {S::Enter, S::PressLeft, S::Leave, S::ReleaseLeft},
                   Shown::Normal,
                   false,
                   false,
                   1},
        ButtonCase{
            "DisabledEnterShowsNoHover", {S::Disable, S::Enter}, Shown::Normal, true, false, 0},
        ButtonCase{"DisabledPressDoesNothing",
                   {S::Disable, S::Enter, S::PressLeft},
                   Shown::Normal,
                   true,
                   false,
                   0},
        ButtonCase{"DisabledReleaseShowsNormalAndDoesNotClick",
                   {S::Enter, S::Disable, S::ReleaseLeft},
                   Shown::Normal,
                   true,
                   false,
                   0},
        // A press accepted while enabled and released after disabling leaves the button
        // depressed: entering then shows no hover, leaving does not restore normal.
        ButtonCase{"DisabledBetweenPressAndRelease",
                   {S::PressLeft, S::Disable, S::ReleaseLeft, S::Enable, S::Enter},
                   Shown::Normal,
                   true,
                   true,
                   0},
        ButtonCase{"StuckDepressedLeaveKeepsPicture",
                   {S::Enter, S::PressLeft, S::Disable, S::Leave},
                   Shown::Depressed,
                   false,
                   true,
                   0},
        ButtonCase{
            "NoHoverPictureKeepsNormal", {S::Enter}, Shown::Normal, true, false, 0, "Sparse"},
        ButtonCase{"NoDepressedPictureKeepsNormal",
                   {S::PressLeft},
                   Shown::Normal,
                   false,
                   true,
                   0,
                   "Sparse"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageButton, LoadsItsThreePicturesAndTakesTheNormalSize) {
  LauncherWindow window;
  CountingButton button(&window.panel(), "GoButton");
  EXPECT_FALSE(button.normal.isNull());
  EXPECT_FALSE(button.hover.isNull());
  EXPECT_FALSE(button.depressed.isNull());
  // The cache key identifies a pixmap's contents, so different keys show that hover did not fall
  // back to the normal picture.
  EXPECT_NE(button.normal.cacheKey(), button.hover.cacheKey());
  EXPECT_EQ(button.size(), button.normal.size());
  EXPECT_EQ(button.styleSheet(), QString("background:transparent;"));
  EXPECT_TRUE(button.hasMouseTracking());
  EXPECT_EQ(button.parentWidget(), &window.panel());
}

// A null pixmap has size 0 by 0, and the button takes its size from the normal picture, so a
// missing folder must give an empty button rather than a failure.
TEST(ImageButton, MissingPicturesGiveAnEmptyButtonOfSizeZero) {
  LauncherWindow window;
  CountingButton button(&window.panel(), "Missing");
  EXPECT_TRUE(button.normal.isNull());
  EXPECT_TRUE(button.hover.isNull());
  EXPECT_TRUE(button.depressed.isNull());
  EXPECT_EQ(button.size(), QSize(0, 0));
}

TEST(ImageButton, HoverChangesRepaintAtOnce) {
  LauncherWindow window;
  CountingButton button(&window.panel(), "GoButton");
  PaintCounter counter;
  button.installEventFilter(&counter);
  button.show();
  // The first paint after showing is queued; it must be over before the counting starts.
  ASSERT_TRUE(waitUntil([&] { return counter.paints > 0; }, 30000));
  // Drains paints that are still queued, so that none of them lands in the counts after the reset.
  QCoreApplication::processEvents();
  counter.paints = 0;
  // From here on the event loop does not run, so a paint that was merely scheduled stays
  // uncounted. Enter makes the count 1 and leave makes it 2; the press adds nothing, and the
  // release brings it to 3.
  send(&button, QEvent::Enter);
  EXPECT_EQ(counter.paints, 1) << "enter";
  send(&button, QEvent::Leave);
  EXPECT_EQ(counter.paints, 2) << "leave";
  QTest::mousePress(&button, Qt::LeftButton);
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_EQ(counter.paints, 3) << "only the release repaints at once";
}

// Qt passes a mouse event that a widget ignores on to its parent. A press that got through would
// start a window drag, so the panel's dragging flag reveals the leak.
TEST(ImageButton, PressesAndReleasesDoNotReachThePanel) {
  LauncherWindow window;
  for (ImageButton* button : std::vector<ImageButton*>{
           window.panel().xButton, window.panel().mButton, window.panel().goButton}) {
    button->enabled = false;  // a disabled button consumes its presses too
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_FALSE(window.panel().dragging) << button->metaObject()->className();
    QTest::mouseRelease(button, Qt::LeftButton);
  }
}

TEST(XButton, ClickClosesTheWindow) {
  LauncherWindow window;
  QTest::mouseClick(window.panel().xButton, Qt::LeftButton);
  EXPECT_TRUE(window.closed());
}

TEST(MButton, ClickMinimisesAndTheButtonIsAtRestAfterRestoring) {
  LauncherWindow window;
  MButton* button = window.panel().mButton;
  send(button, QEvent::Enter);
  ASSERT_TRUE(shows(*button, button->hover));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(window.frame->windowState(), Qt::WindowMinimized);
  EXPECT_FALSE(window.closed());

  window.frame->setWindowState(Qt::WindowNoState);
  window.frame->show();
  // The test sends no leave event after the click, yet the hover picture must be gone. The button
  // therefore has to return to rest by itself when it minimises the window.
  EXPECT_TRUE(shows(*button, button->normal));
}

}  // namespace
}  // namespace fzw::test
