// The window with the keyboard alone: the Tab order, the go button from the keyboard, the
// visible focus, Enter in the boxes and Escape.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <variant>

#include "core/texts.h"
#include "gui/focus_ring.h"
#include "gui/go_button.h"
#include "gui/news_view.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

// Key presses go where the platform sends them: to the widget that has the keyboard focus.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // A failed ASSERT returns from this helper only, and the calling test runs on.
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr) << "nothing has the keyboard focus";
  QTest::keyClick(focused, static_cast<Qt::Key>(key), modifiers);
}

void type(const QString& text) {
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClicks(focused, text);
}

// Each test gets its own window, built over an empty account store and torn down again before the
// next test.
class Keyboard : public ::testing::Test {
 protected:
  // The store is emptied before the window is built. Waiting for the window to become active
  // matters because QApplication::focusWidget() is null without an active window, and press and
  // type would then fail.
  void SetUp() override {
    emptySavedLogins();
    window_ = std::make_unique<LauncherWindow>();
    window_->frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_->frame.get()));
  }
  // The next test starts without an active window, as the others expect.
  void TearDown() override {
    window_.reset();
    QApplication::setActiveWindow(nullptr);
  }
  LauncherPanel& panel() { return window_->panel(); }
  LauncherWindow& window() { return *window_; }
  // Looks the ring up by its type anywhere below the frame. The result is null if there is none.
  FocusRing* ring() { return window_->frame->findChild<FocusRing*>(); }

  std::unique_ptr<LauncherWindow> window_;
};

TEST_F(Keyboard, TabWalksTheFormInOrderAndTheRingFollows) {
  LauncherPanel& p = panel();
  ASSERT_NE(ring(), nullptr);
  // The account box stands at both ends, so the fifth Tab must wrap round from the news to the
  // start.
  const std::vector<QWidget*> order = {p.ubox, p.pbox, p.rememberMe, p.goButton, p.news, p.ubox};
  EXPECT_EQ(QApplication::focusWidget(), p.ubox) << "the account box has the focus at start";
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]->metaObject()->className());
    // The first pass presses nothing and checks the focus the window starts with.
    if (i > 0) press(Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    // The editable account box hands its keys to its edit line.
    if (focused == p.ubox->lineEdit()) focused = p.ubox;
    EXPECT_EQ(focused, order[i]);
    ASSERT_TRUE(waitUntil([&] { return ring()->isVisible(); }));
    // The ring must exceed the control by kMargin on every side, so a 214 x 29 box needs a ring of
    // 214 + 2 * kMargin by 29 + 2 * kMargin.
    const QRect around = order[i]->geometry().adjusted(-FocusRing::kMargin, -FocusRing::kMargin,
                                                       FocusRing::kMargin, FocusRing::kMargin);
    EXPECT_EQ(ring()->geometry(), around);
  }
  // The loop ended on the account box, so one step back has to wrap to the news.
  press(Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), p.news);
}

TEST_F(Keyboard, TheRingIsDrawnOverTheControl) {
  LauncherPanel& p = panel();
  // The focus is set directly, so this test does not depend on the Tab order.
  p.pbox->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return ring()->isVisible(); }));
  const QImage shot = window().frame->grab().toImage();
  // Geometry is in logical units and the grabbed image in device pixels. With a box top of 364 the
  // probe is at y = 362, which is pixel row 724 at a ratio of 2.
  const double ratio = window().frame->devicePixelRatioF();
  // The ring's colour on the rectangle just outside the box, where the artwork was before.
  const QPoint edge = QPoint(p.pbox->geometry().center().x(), p.pbox->geometry().top() - 2);
  const QColor seen = shot.pixelColor(edge * ratio);
  // The bounds accept a range of yellowish colours. White fails on blue, since 255 is not below
  // 160.
  EXPECT_GT(seen.red(), 200);
  EXPECT_GT(seen.green(), 150);
  EXPECT_LT(seen.blue(), 160);
}

// The name ends up in the test's name, so it must be unique and made of letters, digits or
// underscores.
struct GoKey {
  const char* name;
  Qt::Key key;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one Keyboard already has.
class GoButtonKeys : public Keyboard, public ::testing::WithParamInterface<GoKey> {};

TEST_P(GoButtonKeys, SubmitsOnceAndLocks) {
  LauncherPanel& p = panel();
  type("Sprocket");
  press(Qt::Key_Tab);
  type("cogs");
  press(Qt::Key_Tab);
  press(Qt::Key_Space);  // Remember Me
  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), p.goButton);
  press(GetParam().key);
  // Calling replies() also takes the replies away, which is why the call after the second key
  // press can expect an empty list.
  std::vector<WindowReply> sent = window().replies();
  ASSERT_EQ(sent.size(), 1u);
  const auto* credentials = std::get_if<Credentials>(&sent[0]);
  ASSERT_NE(credentials, nullptr);
  EXPECT_EQ(credentials->username, "Sprocket");
  EXPECT_EQ(credentials->password, "cogs");
  EXPECT_TRUE(credentials->rememberMe);
  EXPECT_FALSE(window().controlsEditable());

  // Locked: the key does nothing more.
  press(GetParam().key);
  EXPECT_TRUE(window().replies().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, GoButtonKeys,
                         ::testing::Values(GoKey{"Space", Qt::Key_Space},
                                           GoKey{"Return", Qt::Key_Return},
                                           GoKey{"Enter", Qt::Key_Enter}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keyboard, EnterInEitherBoxSubmits) {
  LauncherPanel& p = panel();
  type("Sprocket");
  press(Qt::Key_Return);
  ASSERT_EQ(window().replies().size(), 1u);
  // The first Enter locked the boxes, and a disabled box cannot take the focus, so they are
  // unlocked before the password box gets its turn.
  ASSERT_TRUE(window().deliver(LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS)));
  p.pbox->setFocus(Qt::TabFocusReason);
  type("cogs");
  press(Qt::Key_Enter);
  std::vector<WindowReply> sent = window().replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<Credentials>(sent[0]).password, "cogs");
}

TEST_F(Keyboard, EscapeNeverClosesTheWindow) {
  for (QWidget* control : std::initializer_list<QWidget*>{panel().ubox, panel().pbox,
                                                          panel().rememberMe, panel().goButton}) {
    control->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Escape);
  }
  // The frame is addressed directly here, because press would send the key to the focused control.
  QTest::keyClick(window().frame.get(), Qt::Key_Escape);
  EXPECT_FALSE(window().closed());
  EXPECT_TRUE(window().frame->isVisible());
}

TEST_F(Keyboard, EscapeClosesAnOpenDialogOnly) {
  // The answerer has to be in place before the message is delivered, since the dialog waits for an
  // answer.
  DialogAnswerer escape(DialogAnswerer::pressEscape());
  ASSERT_TRUE(window().deliver(
      LauncherMessage::with(LAUNCHER_ERROR, {std::string("ERR006: Bad password"), false})));
  EXPECT_TRUE(escape.answered());
  EXPECT_FALSE(window().closed());

  DialogAnswerer escapeCode(DialogAnswerer::pressEscape());
  ASSERT_TRUE(
      window().deliver(LauncherMessage::with(LAUNCHER_REQUEST_TFA, {std::string("Code?")})));
  EXPECT_TRUE(escapeCode.answered());
  EXPECT_FALSE(window().closed());
  std::vector<WindowReply> sent = window().replies();
  // One reply in all: the error box sent nothing, and the cancelled code dialog sent an empty
  // optional.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<TwoStepCode>(sent[0]), TwoStepCode(std::nullopt));
}

}  // namespace
}  // namespace fzw::test
