// Submitting an account (go button and Enter) and the saved accounts, against the real store
// (the .users file in the test's PATCHER_BASE).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "accounts/credential_store.h"
#include "accounts/saved_logins_store.h"
#include "accounts/saved_logins_store_testing.h"
#include "core/settings.h"
#include "core/texts.h"
#include "gui/account_chooser.h"
#include "gui/go_button.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

using Account = std::pair<std::string, std::string>;

// Starts the store afresh: no file, nothing loaded, then these accounts saved in order.
void freshStore(const std::vector<Account>& accounts,
                const std::optional<std::string>& selected = std::nullopt) {
  // The file goes first, so that the load after the reset finds no accounts.
  std::filesystem::remove(settings().UsernameStore);
  reset_saved_logins_store(systemCredentialStore(), std::chrono::seconds(5));
  get_saved_logins();
  ASSERT_FALSE(credential_store_in_use()) << "these tests keep the cookies in the .users file";
  // The order of saving sets the positions: with alice and bob, alice is 0 and bob is 1. The tests
  // compare the stored selection with these numbers.
  for (const auto& [name, cookie] : accounts) ASSERT_TRUE(save_login(name, cookie));
  // Comes after the saving, since an account must exist before it can be selected.
  if (selected) select_login(*selected);
}

// Reads the entries of the drop-down list, not the text in the edit line, which can differ from
// all of them.
QStringList listedNames(const LauncherPanel& panel) {
  QStringList names;
  for (int i = 0; i < panel.ubox->count(); ++i) names << panel.ubox->itemText(i);
  return names;
}

// Presses and releases at the middle of the go button. The mouse button is a parameter because the
// right and middle ones submit as well.
void clickGo(LauncherWindow& window, Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseClick(window.panel().goButton, button);
}

// ---- submitting ------------------------------------------------------------------------------

struct SubmitWay {
  const char* name;
  std::function<void(LauncherWindow&)> submit;
};

// GoogleTest finds this by its name and argument type. Without it, a failure would print the
// struct as raw bytes.
void PrintTo(const SubmitWay& c, std::ostream* out) {
  *out << c.name;
}

class Submitting : public ::testing::TestWithParam<SubmitWay> {
 protected:
  // With no saved account, nothing fills the boxes before the test does.
  void SetUp() override { freshStore({}); }
};

// The blanks round both texts show that neither is trimmed on the way out. Comparing the whole
// list checks the number of replies along with their content.
TEST_P(Submitting, SendsTheExactTripleOnceAndLocksTheControls) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  panel.ubox->setEditText("  Sprocket ");
  panel.pbox->setText(" p@ss word ");
  panel.rememberMe->setChecked(true);

  GetParam().submit(window);

  EXPECT_EQ(window.replies(),
            (std::vector<WindowReply>{Credentials{"  Sprocket ", " p@ss word ", true}}));
  EXPECT_FALSE(panel.ubox->isEnabled());
  EXPECT_FALSE(panel.pbox->isEnabled());
  // The go button is asked through its own enabled field, the boxes through Qt's isEnabled().
  EXPECT_FALSE(panel.goButton->enabled);
  EXPECT_TRUE(panel.rememberMe->isEnabled()) << "Remember Me is never locked";

  // Locked controls cannot submit a second time, neither by Enter nor by the go button.
  QTest::keyClick(panel.pbox, Qt::Key_Return);
  QTest::keyClick(panel.ubox->lineEdit(), Qt::Key_Return);
  clickGo(window);
  EXPECT_TRUE(window.replies().empty());
  EXPECT_TRUE(shows(*panel.goButton, panel.goButton->normal));
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, Submitting,
    ::testing::Values(
        SubmitWay{"GoLeftClick", [](LauncherWindow& w) { clickGo(w); }},
        SubmitWay{"GoRightClick", [](LauncherWindow& w) { clickGo(w, Qt::RightButton); }},
        SubmitWay{"GoMiddleClick", [](LauncherWindow& w) { clickGo(w, Qt::MiddleButton); }},
        SubmitWay{"EnterInPasswordBox",
                  [](LauncherWindow& w) { QTest::keyClick(w.panel().pbox, Qt::Key_Return); }},
        SubmitWay{
            "EnterInAccountBox",
            [](LauncherWindow& w) { QTest::keyClick(w.panel().ubox->lineEdit(), Qt::Key_Enter); }},
        // The toolkit hands the release to the button that took the press.
        SubmitWay{"GoPressedThenDraggedOff",
                  [](LauncherWindow& w) {
                    // These events go to the native window, so Qt itself decides which widget
                    // receives them. Sent to a widget directly, the release would not show who
                    // really gets it.
                    QWindow* window = w.frame->windowHandle();
                    // The button's place in the panel serves as a place in the window, because the
                    // panel lies at 0, 0 in the frame.
                    const QPoint go = w.panel().goButton->geometry().center();
                    QTest::mousePress(window, Qt::LeftButton, {}, go);
                    QTest::mouseMove(window, QPoint(100, 600));
                    // The go button begins at x = 747, so x = 100 is well off it.
                    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(100, 600));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty form is not held back: the window sends it as it is, with the box unticked.
TEST(SubmittingEmpty, SendsTwoEmptyTextsAndTheRememberMeState) {
  freshStore({});
  LauncherWindow window;
  clickGo(window);
  EXPECT_EQ(window.replies(), (std::vector<WindowReply>{Credentials{"", "", false}}));
}

TEST(SubmittingAgain, UnlockedControlsSubmitAgain) {
  freshStore({});
  LauncherWindow window;
  window.panel().pbox->setText("first");
  clickGo(window);
  // The first submission locked the controls, and without this message the Enter below would do
  // nothing.
  ASSERT_TRUE(window.deliver(LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS)));
  window.panel().pbox->setText("second");
  QTest::keyClick(window.panel().pbox, Qt::Key_Return);
  // The replies were not read in between, so both submissions are still there, in the order they
  // were sent.
  EXPECT_EQ(window.replies(), (std::vector<WindowReply>{Credentials{"", "first", false},
                                                        Credentials{"", "second", false}}));
}

// ---- saved accounts --------------------------------------------------------------------------

TEST(SavedAccounts, StartShowsTheSelectedAccountWithItsCookie) {
  freshStore({{"alice", "cookie-a"}, {"bob", "cookie-b"}}, "bob");
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  EXPECT_EQ(listedNames(panel), (QStringList{"alice", "bob"}));
  EXPECT_EQ(panel.ubox->currentText(), QString("bob"));
  EXPECT_EQ(panel.pbox->text(), QString("cookie-b"));
  EXPECT_TRUE(panel.rememberMe->isChecked());
  EXPECT_TRUE(panel.accounts->uboxInitialized());
  // Bob is at position 1, and showing him has left the stored selection alone.
  EXPECT_EQ(get_saved_logins().selected, 1);
}

TEST(SavedAccounts, LoadingRecordsNoSelection) {
  // Selected position 1 with one account left: loading makes "alice" current on the way, but
  // that is not the player's pick and must not be written back.
  freshStore({{"alice", "cookie-a"}, {"bob", "cookie-b"}}, "bob");
  remove_login("bob");
  LauncherWindow window;
  // Only position 0 is left while the stored selection is still 1. QComboBox reports -1 when no
  // entry is current.
  EXPECT_EQ(window.panel().ubox->currentIndex(), -1) << "a selection past the end picks nothing";
  EXPECT_EQ(window.panel().ubox->currentText(), QString());
  EXPECT_EQ(get_saved_logins().selected, 1);
}

TEST(SavedAccounts, PickingAnotherAccountFillsItsCookieAndRecordsIt) {
  freshStore({{"alice", "cookie-a"}, {"bob", "cookie-b"}}, "bob");
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  panel.rememberMe->blockSignals(true);  // untick without the forget question
  panel.rememberMe->setChecked(false);
  panel.rememberMe->blockSignals(false);

  // Bob is at position 1, so one step up reaches alice at 0.
  QTest::keyClick(panel.ubox, Qt::Key_Up);  // the player picks the entry above
  ASSERT_TRUE(window.settle());

  EXPECT_EQ(panel.ubox->currentText(), QString("alice"));
  EXPECT_EQ(panel.pbox->text(), QString("cookie-a"));
  // The box was unticked above, so a tick here comes from picking an account with a cookie.
  EXPECT_TRUE(panel.rememberMe->isChecked());
  EXPECT_EQ(get_saved_logins().selected, 0);
}

// The box keeps Alice's cookie on show, but it never goes out under another account's name.
TEST(SavedAccounts, AnEntryWithoutCookieIsReportedAndGetsNoOtherAccountsCookie) {
  freshStore({{"alice", "cookie-a"}});
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  // Changes the text only. The list still has alice as its one entry.
  panel.ubox->setEditText("carol ");
  testing::internal::CaptureStdout();
  QTest::keyClick(panel.ubox->lineEdit(), Qt::Key_Return);  // commits the typed name
  // The result is kept and asserted later, because an ASSERT that returned at this point would
  // leave the output captured.
  const bool settled = window.settle();
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(settled);
  // The message has the name as typed, so the blank after "carol" stands before the full stop.
  EXPECT_NE(printed.find("Failed to find cookie for carol .\n"), std::string::npos) << printed;
  EXPECT_EQ(panel.pbox->text(), QString("cookie-a"));
  // The password goes out empty although the box still shows a cookie, and the name keeps its
  // blank.
  EXPECT_EQ(window.replies(), (std::vector<WindowReply>{Credentials{"carol ", "", true}}));
}

// The added entry is third in the box, at index 2, and its name has blanks round it. The trimmed
// name is found at position 1 in the store, so 1 is recorded and not the index in the box.
TEST(SavedAccounts, NamesAreLookedUpTrimmed) {
  freshStore({{"alice", "cookie-a"}, {"bob", "cookie-b"}}, "alice");
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  panel.ubox->addItem(" bob ");
  panel.ubox->setCurrentIndex(panel.ubox->count() - 1);
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(panel.pbox->text(), QString("cookie-b"));
  EXPECT_EQ(get_saved_logins().selected, 1);
}

// One answer to the forget question and its results: names, password and tick are what the window
// shows, and forgotten is what the store must say.
struct ForgetCase {
  const char* name;
  QMessageBox::StandardButton answer;
  QStringList namesAfter;
  QString passwordAfter;
  bool tickedAfter;
  bool forgotten;
};

void PrintTo(const ForgetCase& c, std::ostream* out) {
  *out << c.name;
}

class ForgetQuestion : public ::testing::TestWithParam<ForgetCase> {};

TEST_P(ForgetQuestion, UntickingRememberMeOffersToForgetTheShownAccount) {
  const ForgetCase& c = GetParam();
  freshStore({{"alice", "cookie-a"}, {"bob", "cookie-b"}}, "bob");
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  // Set up before the click, so that it is ready when the question opens.
  DialogAnswerer answerer(DialogAnswerer::click(c.answer));

  QTest::mouseClick(panel.rememberMe, Qt::LeftButton);

  // The question may open only after the click has returned, so the test waits for the answer
  // before it looks at anything.
  ASSERT_TRUE(waitUntil([&] { return answerer.answered(); }));
  ASSERT_TRUE(window.settle());
  const SeenDialog& seen = answerer.seen();
  EXPECT_EQ(seen.title, QString("Saved Accounts"));
  EXPECT_EQ(seen.text, QString("Would you like to forget the saved credentials for bob?"));
  EXPECT_EQ(seen.icon, QMessageBox::Question);
  EXPECT_EQ(seen.buttons, QMessageBox::No | QMessageBox::Yes);
  EXPECT_EQ(seen.parent, nullptr) << "the question is a window of its own";

  EXPECT_EQ(listedNames(panel), c.namesAfter);
  EXPECT_EQ(panel.pbox->text(), c.passwordAfter);
  EXPECT_EQ(panel.rememberMe->isChecked(), c.tickedAfter);
  // The list entry and the cookie must go together or stay together.
  EXPECT_EQ(get_saved_logins().contains("bob"), !c.forgotten);
  EXPECT_EQ(get_cookie_for_login("bob").has_value(), !c.forgotten);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ForgetQuestion,
    ::testing::Values(
        // After forgetting, the list is reloaded. The stored selection, Bob's position, now lies
        // past its end, so no account is current: the boxes stay empty rather than showing
        // Alice's cookie beside an empty account box.
        ForgetCase{"YesForgets", QMessageBox::Yes, {"alice"}, "", false, true},
        ForgetCase{"NoTicksAgain", QMessageBox::No, {"alice", "bob"}, "cookie-b", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The question is asked only for a saved name. For any other name the box is simply unticked and
// the store is left as it was.
TEST(SavedAccounts, UntickingForAnUnsavedNameAsksNothing) {
  freshStore({{"alice", "cookie-a"}});
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  panel.ubox->setEditText("nobody");
  // If the question did open, this would close it, and the test would fail instead of hanging.
  DialogAnswerer answerer(DialogAnswerer::click(QMessageBox::No));
  QTest::mouseClick(panel.rememberMe, Qt::LeftButton);
  // Gives a question that opens late the time to appear before the test concludes that there was
  // none.
  ASSERT_TRUE(window.settle());
  EXPECT_FALSE(answerer.answered());
  EXPECT_FALSE(panel.rememberMe->isChecked());
  EXPECT_TRUE(get_saved_logins().contains("alice"));
}

// The callback runs while the question is open. It posts a status and waits for the window's own
// timer to show it, which differs from the dialogs that messages open, as those hold the poll
// back.
TEST(SavedAccounts, TheForgetQuestionDoesNotStopThePoll) {
  freshStore({{"alice", "cookie-a"}});
  LauncherWindow window;
  // Starts as false, so a callback that never ran also fails the test.
  bool statusShownWhileOpen = false;
  DialogAnswerer answerer(DialogAnswerer::click(QMessageBox::No), [&] {
    window.input.put(LauncherMessage::with(LAUNCHER_STATUS, {std::string("Still polling")}));
    statusShownWhileOpen =
        waitUntil([&] { return window.statusText() == QString("Still polling"); });
  });
  QTest::mouseClick(window.panel().rememberMe, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return answerer.answered(); }));
  EXPECT_TRUE(statusShownWhileOpen);
}

TEST(SavedAccounts, SaveUserReloadsTheListThenShowsNameAndCookie) {
  freshStore({{"alice", "cookie-a"}}, "alice");
  LauncherWindow window;
  // Saved after the window was built, so the window learns of dave only through the message.
  ASSERT_TRUE(save_login("dave", "cookie-d"));  // as the launcher thread does after a login

  ASSERT_TRUE(window.deliver(
      LauncherMessage::with(LAUNCHER_SAVE_USER, {std::string("dave"), std::string("cookie-d")})));
  ASSERT_TRUE(window.settle());

  EXPECT_EQ(listedNames(window.panel()), (QStringList{"alice", "dave"}));
  EXPECT_EQ(window.panel().ubox->currentText(), QString("dave"));
  EXPECT_EQ(window.panel().pbox->text(), QString("cookie-d"));
  // The box now shows dave, at position 1, while the stored selection is still alice at 0.
  EXPECT_EQ(get_saved_logins().selected, 0) << "showing the saved account is not a pick";
}

}  // namespace
}  // namespace fzw::test
