// The window's handling of every launcher message, as the player sees it, driven through the
// real poll of launcherToGui.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "core/texts.h"
#include "gui/go_button.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

using Window = LauncherWindow;

// What a dialog must look like, with the answer it gets. The icon and buttons are compared only
// when the class is QMessageBox, so other dialogs can leave them at their defaults.
struct DialogExpectation {
  const char* className;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
  DialogAnswerer::Answer answer;
};

// One message from start to finish: arrange prepares the window, the message is delivered, the
// dialog is answered, and replies, closes and check describe the result. An empty arrange or check
// is skipped. Without a dialog entry no answerer is set up.
struct MessageCase {
  std::string name;
  LauncherMessage message;
  std::function<void(Window&)> arrange;
  std::optional<DialogExpectation> dialog;
  // The complete list of replies, so an empty one means that nothing may be sent.
  std::vector<WindowReply> replies;
  bool closes = false;
  std::function<void(Window&, BrowserSpy&)> check;
};

std::ostream& operator<<(std::ostream& out, const MessageCase& c) {
  return out << c.name;
}

// The window in the middle of a login: controls locked, progress shown, a status text up.
void midLogin(Window& w) {
  // Sets everything that expectUnlockedAndCleared looks at to the opposite state, so a message
  // that did nothing could not pass that check.
  w.panel().SetLoginControlsEditable(false);
  w.panel().progress->show();
  w.panel().progress->setValue(70);
  w.panel().SetStatusLabel("Working...");
}

// Proves something only after midLogin, because a fresh window is already unlocked and has no
// status or progress.
void expectUnlockedAndCleared(Window& w) {
  EXPECT_TRUE(w.controlsEditable());
  EXPECT_EQ(w.statusText(), QString());
  EXPECT_FALSE(w.panel().progress->isVisible());
}

// Looks at each control by itself, so a window that is only partly unlocked fails.
void expectStillLocked(Window& w) {
  EXPECT_FALSE(w.panel().ubox->isEnabled());
  EXPECT_FALSE(w.panel().pbox->isEnabled());
  EXPECT_FALSE(w.panel().goButton->enabled);
}

// The box is the same whether or not the window closes after it. That difference is in the closes
// field of the row.
DialogExpectation errorBox(const QString& text) {
  return {"QMessageBox",         "Yipes!",        text,
          QMessageBox::Critical, QMessageBox::Ok, DialogAnswerer::click(QMessageBox::Ok)};
}

// The 3 in the text is the number the message carries. The caller gives the answer, as Yes, No and
// Escape lead to different results.
DialogExpectation retryQuestion(DialogAnswerer::Answer answer) {
  return {"QMessageBox",
          "Gadzooks!",
          "Looks like Fizzwick crashed (error code 3). Make sure to check your log file and report "
          "it for fixing! Would you like to try logging in again?",
          QMessageBox::Question,
          QMessageBox::No | QMessageBox::Yes,
          std::move(answer)};
}

// The prompt must equal the text in the message. The icon and button values only fill their
// places, since this is a QInputDialog.
DialogExpectation twoStepDialog(DialogAnswerer::Answer answer) {
  return {"QInputDialog",      "Two-Step Login",      "Enter the code from your app",
          QMessageBox::NoIcon, QMessageBox::NoButton, std::move(answer)};
}

// The version and the notes are those in the payload of the update rows and have to be changed
// together with them.
const QString kUpdateText =
    "Hey, your Fizzwick Launcher needs an update!\n\nNew Version 1.6.0:\nFaster patching\n\n"
    "Click 'OK' below and we'll send you off to get the new version!";

DialogExpectation updateBox() {
  return {"QMessageBox",         "Launcher Update!", kUpdateText,
          QMessageBox::Critical, QMessageBox::Ok,    DialogAnswerer::click(QMessageBox::Ok)};
}

LauncherMessage msg(int code, std::vector<Value> payload) {
  return LauncherMessage::with(code, std::move(payload));
}

// The fields of each row are, in order: name, message, arrange, dialog, replies, closes and check.
// Rows that expect a change start from a state in which it would show, and rows that expect none
// start from one that must survive.
std::vector<MessageCase> messageCases() {
  using A = DialogAnswerer;
  return {
      {"ErrorWithoutFlagUnlocksAndStaysOpen",
       msg(LAUNCHER_ERROR, {std::string("Bad password")}),
       midLogin,
       errorBox("Bad password"),
       {},
       false,
       [](Window& w, BrowserSpy&) { expectUnlockedAndCleared(w); }},
      {"ErrorWithCloseFlagClosesAfterOk",
       msg(LAUNCHER_ERROR, {std::string(texts::ERR_UnknownTraceback), true}),
       midLogin,
       errorBox("Encountered a fatal error. Details saved to crash.txt"),
       {},
       true,
       [](Window& w, BrowserSpy&) { expectUnlockedAndCleared(w); }},
      {"ErrorWithFalseFlagStaysOpen",
       msg(LAUNCHER_ERROR, {std::string("Oops"), false}),
       midLogin,
       errorBox("Oops"),
       {},
       false,
       [](Window& w, BrowserSpy&) { expectUnlockedAndCleared(w); }},
      {"VersionUpdateOpensDownloadPageAndCloses",
       msg(LAUNCHER_VERSION_UPDATE, {std::string("1.6.0"), std::string("Faster patching"),
                                     std::string("https://download.example/launcher?v=1.6.0")}),
       nullptr,
       updateBox(),
       {},
       true,
       [](Window&, BrowserSpy& browser) {
         // The count is asserted first, since opened[0] must not be read from an empty list.
         ASSERT_EQ(browser.opened.size(), 1u);
         EXPECT_EQ(browser.opened[0], QUrl("https://download.example/launcher?v=1.6.0"));
       }},
      {"VersionUpdateWithNonWebAddressOpensNothing",
       msg(LAUNCHER_VERSION_UPDATE, {std::string("1.6.0"), std::string("Faster patching"),
                                     std::string("file:///usr/bin/xterm")}),
       nullptr,
       updateBox(),
       {},
       true,
       [](Window&, BrowserSpy& browser) { EXPECT_TRUE(browser.opened.empty()); }},
      {"TwoStepCodeConfirmedIsSent",
       msg(LAUNCHER_REQUEST_TFA, {std::string("Enter the code from your app")}),
       midLogin,
       twoStepDialog(A::acceptText("123456")),
       {WindowReply(TwoStepCode("123456"))},
       false,
       [](Window& w, BrowserSpy&) { expectStillLocked(w); }},
      {"TwoStepEmptyCodeIsSentAsEmptyText",
       msg(LAUNCHER_REQUEST_TFA, {std::string("Enter the code from your app")}),
       midLogin,
       twoStepDialog(A::acceptText("")),
       {WindowReply(TwoStepCode(""))},
       false,
       [](Window& w, BrowserSpy&) { expectStillLocked(w); }},
      {"TwoStepCancelledSendsNullAndUnlocks",
       msg(LAUNCHER_REQUEST_TFA, {std::string("Enter the code from your app")}),
       midLogin,
       twoStepDialog(A::reject()),
       {WindowReply(TwoStepCode(std::nullopt))},
       false,
       [](Window& w, BrowserSpy&) { expectUnlockedAndCleared(w); }},
      {"StatusIsShownAsRichText",
       msg(LAUNCHER_STATUS, {std::string("Patching <b>3</b> files")}),
       nullptr,
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) {
         // Reads the label itself, which has the paragraph round the text. The player's markup
         // inside it must arrive unescaped.
         EXPECT_EQ(w.panel().label->text(),
                   "<p style='line-height: 25px;'>Patching <b>3</b> files</p>");
       }},
      {"EmptyStatusClearsTheLine",
       msg(LAUNCHER_STATUS, {std::string()}),
       midLogin,
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) { EXPECT_EQ(w.statusText(), QString()); }},
      {"ProgressWithTextShowsBarAndText",
       msg(LAUNCHER_PROGRESS, {std::int64_t{40}, std::string("Updating 4 of 10 files")}),
       nullptr,
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) {
         EXPECT_TRUE(w.panel().progress->isVisible());
         EXPECT_EQ(w.panel().progress->value(), 40);
         EXPECT_EQ(w.statusText(), QString("Updating 4 of 10 files"));
       }},
      {"ProgressWithoutTextLeavesStatus",
       msg(LAUNCHER_PROGRESS, {std::int64_t{55}}),
       [](Window& w) { w.panel().SetStatusLabel("Keep me"); },
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) {
         // No arrange step showed the bar, so the message alone has to bring it up.
         EXPECT_TRUE(w.panel().progress->isVisible());
         EXPECT_EQ(w.panel().progress->value(), 55);
         EXPECT_EQ(w.statusText(), QString("Keep me"));
       }},
      {"ProgressMinusOneHidesBarAndLeavesStatus",
       msg(LAUNCHER_PROGRESS, {std::int64_t{-1}}),
       midLogin,
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) {
         // The value -1 takes the bar away but is not the end of the login: the text stays and the
         // controls remain locked.
         EXPECT_FALSE(w.panel().progress->isVisible());
         EXPECT_EQ(w.statusText(), QString("Working..."));
         expectStillLocked(w);
       }},
      {"PlayRetryYesSendsTrue",
       msg(LAUNCHER_PLAY_RETRY, {std::int64_t{3}}),
       nullptr,
       retryQuestion(A::click(QMessageBox::Yes)),
       {WindowReply(std::in_place_type<bool>, true)},
       false,
       nullptr},
      {"PlayRetryNoClosesWithoutReply",
       msg(LAUNCHER_PLAY_RETRY, {std::int64_t{3}}),
       nullptr,
       retryQuestion(A::click(QMessageBox::No)),
       {},
       true,
       nullptr},
      {"PlayRetryEscapeClosesWithoutReply",
       msg(LAUNCHER_PLAY_RETRY, {std::int64_t{3}}),
       nullptr,
       retryQuestion(A::pressEscape()),
       {},
       true,
       nullptr},
      {"EnableControlsUnlocks",
       LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS),
       midLogin,
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) { expectUnlockedAndCleared(w); }},
      {"ClearPasswordEmptiesPasswordBox",
       LauncherMessage::bare(LAUNCHER_CLEAR_PASSWORD),
       [](Window& w) { w.panel().pbox->setText("hunter2"); },
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) { EXPECT_EQ(w.panel().pbox->text(), QString()); }},
      {"SaveUserShowsNameAndCookie",
       msg(LAUNCHER_SAVE_USER, {std::string("tilly"), std::string("cookie-tilly")}),
       nullptr,
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) {
         // This row saves no account, so the name and the cookie shown must come from the message.
         EXPECT_EQ(w.panel().ubox->currentText(), QString("tilly"));
         EXPECT_EQ(w.panel().pbox->text(), QString("cookie-tilly"));
       }},
      {"HideHidesWithoutClosing",
       LauncherMessage::bare(LAUNCHER_HIDE),
       nullptr,
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) { EXPECT_FALSE(w.frame->isVisible()); }},
      {"ShowShowsAgain",
       LauncherMessage::bare(LAUNCHER_SHOW),
       [](Window& w) { w.frame->hide(); },
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) { EXPECT_TRUE(w.frame->isVisible()); }},
      {"BareExitCloses",
       LauncherMessage::bare(LAUNCHER_EXIT),
       nullptr,
       std::nullopt,
       {},
       true,
       [](Window& w, BrowserSpy&) { EXPECT_FALSE(w.frame->isVisible()); }},
      {"OneElementExitRecordCloses",
       LauncherMessage::with(LAUNCHER_EXIT),
       nullptr,
       std::nullopt,
       {},
       true,
       [](Window& w, BrowserSpy&) { EXPECT_FALSE(w.frame->isVisible()); }},
      {"UnknownCodeChangesNothing",
       msg(9, {std::string("ignored")}),
       midLogin,
       std::nullopt,
       {},
       false,
       [](Window& w, BrowserSpy&) {
         // Each part of the state set by midLogin has to come through unchanged.
         EXPECT_TRUE(w.frame->isVisible());
         EXPECT_EQ(w.statusText(), QString("Working..."));
         expectStillLocked(w);
       }},
  };
}

class MessageHandling : public ::testing::TestWithParam<MessageCase> {};

// Runs one row of the table. The order matters: the window is arranged first, then the answerer is
// made ready, and only then is the message delivered, as its dialog can open during delivery.
TEST_P(MessageHandling, ActsOnTheMessage) {
  const MessageCase& c = GetParam();
  // Declared before the window, so it is there for the window's whole life.
  BrowserSpy browser;
  Window window;
  if (c.arrange) c.arrange(window);
  std::optional<DialogAnswerer> answerer;
  if (c.dialog) answerer.emplace(c.dialog->answer);

  ASSERT_TRUE(window.deliver(c.message)) << "the message was not taken";
  ASSERT_TRUE(window.settle());

  if (c.dialog) {
    // Must hold before seen() is read, as there is nothing to describe if no dialog came up.
    ASSERT_TRUE(answerer->answered()) << "no dialog was shown";
    const SeenDialog& seen = answerer->seen();
    EXPECT_EQ(seen.className, c.dialog->className);
    EXPECT_EQ(seen.title, c.dialog->title);
    EXPECT_EQ(seen.text, c.dialog->text);
    // The question about forgetting an account has no parent, whereas a dialog opened by a message
    // must have the panel.
    EXPECT_EQ(seen.parent, &window.panel()) << "dialogs of messages belong to the panel";
    if (seen.className == "QMessageBox") {
      EXPECT_EQ(seen.icon, c.dialog->icon);
      EXPECT_EQ(seen.buttons, c.dialog->buttons);
    }
  }
  // Compared for every row, so a row with no expected replies also fails if one is sent.
  EXPECT_EQ(window.replies(), c.replies);
  EXPECT_EQ(window.closed(), c.closes);
  if (c.check) c.check(window, browser);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryCode, MessageHandling, ::testing::ValuesIn(messageCases()),
                         [](const auto& info) { return info.param.name; });

TEST(MessageDialogs, RetryQuestionDefaultsToYesAndTwoStepDialogIsExplained) {
  Window window;
  DialogAnswerer retry(DialogAnswerer::click(QMessageBox::Yes));
  ASSERT_TRUE(window.deliver(LauncherMessage::with(LAUNCHER_PLAY_RETRY, {std::int64_t{3}})));
  ASSERT_TRUE(retry.answered());
  // The default button is the one that Enter presses, so Enter tries again where Escape closes the
  // window.
  EXPECT_EQ(retry.seen().defaultButton, QMessageBox::Yes);

  DialogAnswerer twoStep(DialogAnswerer::reject());
  ASSERT_TRUE(
      window.deliver(LauncherMessage::with(LAUNCHER_REQUEST_TFA, {std::string("Code, please")})));
  ASSERT_TRUE(twoStep.answered());
  EXPECT_EQ(twoStep.seen().whatsThis, QString(texts::GUI_TFAWhatsThis));
  // The dialog is made 360 x 130; its layout may trim the height to what its contents need.
  EXPECT_EQ(twoStep.seen().size.width(), 360);
}

TEST(MessagePoll, TakesOneMessagePerTickInOrder) {
  Window window;
  // The search stops at the panel's own children, because a widget inside it could have a timer
  // too.
  auto* timer = window.panel().findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 100);

  for (int i = 1; i <= 20; ++i) {
    // Put straight into the queue. No events are processed between here and the calls below, so
    // the timer cannot take a message first.
    window.input.put(LauncherMessage::with(LAUNCHER_STATUS, {"status " + std::to_string(i)}));
  }
  for (int i = 1; i <= 20; ++i) {
    window.panel().PollInput();
    EXPECT_EQ(window.statusText(), QString("status %1").arg(i));
    // One message goes with each call: after the third, 17 of the 20 are left.
    EXPECT_EQ(window.input.size(), static_cast<std::size_t>(20 - i));
  }
  window.panel().PollInput();  // an empty queue is nothing to do
  EXPECT_EQ(window.statusText(), QString("status 20"));
}

// A dialog runs its own event loop, in which the poll timer still fires. The second message must
// nevertheless wait until the first one's dialog is closed.
TEST(MessagePoll, TakesNothingWhileItsDialogIsOpen) {
  Window window;
  // Starts at 0, so the expected 1 also shows that the callback ran.
  std::size_t waitingWhileOpen = 0;
  std::optional<QString> statusWhileOpen;
  DialogAnswerer answerer(DialogAnswerer::click(QMessageBox::Ok), [&] {
    // At one tick every 100 ms, this gives the timer about three chances to take the second
    // message.
    QTest::qWait(350);           // several poll ticks
    window.panel().PollInput();  // nor when the poll is reached some other way
    waitingWhileOpen = window.input.size();
    statusWhileOpen = window.statusText();
  });
  window.input.put(LauncherMessage::with(LAUNCHER_ERROR, {std::string("First")}));
  window.input.put(LauncherMessage::with(LAUNCHER_STATUS, {std::string("Second")}));

  // The queue becomes empty only when the second message is taken, which cannot happen before the
  // dialog has been answered.
  ASSERT_TRUE(waitUntil([&] { return window.input.empty(); }));
  EXPECT_TRUE(answerer.answered());
  EXPECT_EQ(waitingWhileOpen, 1u);
  EXPECT_NE(statusWhileOpen, QString("Second"));
  // A message leaves the queue before its text is shown, so the text is waited for separately.
  ASSERT_TRUE(waitUntil([&] { return window.statusText() == QString("Second"); }));
}

TEST(MessagePoll, MessagesPostedBeforeTheWindowWaitForItsFirstTicks) {
  // The queues are made before the frame that uses them, and so also outlive it.
  LauncherToGuiQueue input;
  GuiToLauncherQueue output;
  input.put(LauncherMessage::with(LAUNCHER_STATUS, {std::string()}));
  input.put(LauncherMessage::with(LAUNCHER_STATUS, {std::string("Ready")}));
  // The frame is built directly here, because the messages have to be in the queue before it
  // exists.
  LauncherFrame frame(QString::fromUtf8(texts::GUI_WindowTitle), input, output);
  EXPECT_EQ(input.size(), 2u) << "nothing is taken while the window is being built";
  ASSERT_TRUE(waitUntil([&] { return input.empty(); }));
  // The empty status came first and "Ready" second, so the later text must be the one left
  // standing.
  EXPECT_EQ(frame.panel->label->text(), "<p style='line-height: 25px;'>Ready</p>");
}

TEST(MessagePoll, ClosingTheWindowEndsTheEventLoop) {
  Window window;
  window.input.put(LauncherMessage::with(LAUNCHER_STATUS, {std::string("Bye")}));
  // The two messages need two ticks, so the window closes from within the running loop and after a
  // normal message.
  window.input.put(LauncherMessage::bare(LAUNCHER_EXIT));
  QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });  // guards against a hang
  // An ordinary end gives 0. If closing did not end the loop, the timer would after 20 seconds,
  // and the 99 would fail this line.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(window.closed());
}

}  // namespace
}  // namespace fzw::test
