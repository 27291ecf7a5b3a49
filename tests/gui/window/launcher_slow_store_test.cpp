// The window while the credential store does not answer (a locked keyring, a daemon that hangs):
// it keeps handling messages and the player's input, and acts on each answer when it comes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "accounts/saved_logins_store.h"
#include "accounts/saved_logins_store_testing.h"
#include "core/settings.h"
#include "gui/go_button.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

using namespace std::chrono_literals;

// A credential store whose every call waits while its gate is shut. The wait has a bound far
// beyond any test's, so that a window that waits for the store fails the test instead of
// hanging it.
class GatedCredentialStore : public CredentialStore {
 public:
  bool interfaceAvailable() const override { return true; }

  std::optional<std::string> readSecret(const std::string&, const std::string& user,
                                        std::chrono::milliseconds) override {
    std::unique_lock<std::mutex> lock = passGate();
    const auto found = secrets_.find(user);
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
  }
  void writeSecret(const std::string&, const std::string& user, const std::string& secret,
                   std::chrono::milliseconds) override {
    std::unique_lock<std::mutex> lock = passGate();
    secrets_[user] = secret;
  }
  void deleteSecret(const std::string&, const std::string& user,
                    std::chrono::milliseconds) override {
    std::unique_lock<std::mutex> lock = passGate();
    secrets_.erase(user);
  }

  void shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  int waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  std::unique_lock<std::mutex> passGate() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    const bool opened = changed_.wait_for(lock, 60s, [this] { return open_; });
    --waiting_;
    if (!opened) {
      throw CredentialStoreError(CredentialStoreError::Kind::TimedOut, "the gate stayed shut");
    }
    return lock;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
  std::map<std::string, std::string> secrets_;
};

class SlowStoreTest : public ::testing::Test {
 protected:
  // Alice and Bob saved, Bob selected; the process starts afresh over them.
  void SetUp() override {
    std::filesystem::remove(settings().UsernameStore);
    reset_saved_logins_store(store_, 5s);
    get_saved_logins();
    ASSERT_TRUE(credential_store_in_use());
    ASSERT_TRUE(save_login("alice", "cookie-a"));
    ASSERT_TRUE(save_login("bob", "cookie-b"));
    select_login("bob");
    reset_saved_logins_store(store_, 5s);
  }
  void TearDown() override {
    store_->open();
    emptySavedLogins();
  }

  // True once a call waits at the shut gate.
  bool storeIsWaiting() {
    return waitUntil([this] { return store_->waiting() > 0; });
  }

  std::shared_ptr<GatedCredentialStore> store_ = std::make_shared<GatedCredentialStore>();
};

TEST_F(SlowStoreTest, TheWindowKeepsWorkingWhileTheAccountListWaitsForTheStore) {
  store_->shut();
  LauncherWindow window(/*waitForAccounts=*/false);
  LauncherPanel& panel = window.panel();
  ASSERT_TRUE(storeIsWaiting());

  ASSERT_TRUE(
      window.deliver(LauncherMessage::with(LAUNCHER_STATUS, {std::string("Still answering")})));
  EXPECT_EQ(window.statusText(), QString("Still answering"));
  QTest::keyClicks(panel.pbox, "typed");
  EXPECT_EQ(panel.pbox->text(), QString("typed"));
  EXPECT_GT(store_->waiting(), 0) << "all of this happened while the store held its call";
  EXPECT_EQ(panel.ubox->count(), 0);

  store_->open();
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(panel.ubox->count(), 2);
  EXPECT_EQ(panel.ubox->currentText(), QString("bob"));
  EXPECT_EQ(panel.pbox->text(), QString("typed")) << "the list's cookie over the typed password";
  EXPECT_FALSE(panel.rememberMe->isChecked());
}

TEST_F(SlowStoreTest, AListThatAnswersLateKeepsTheNameThePlayerTyped) {
  store_->shut();
  LauncherWindow window(/*waitForAccounts=*/false);
  LauncherPanel& panel = window.panel();
  ASSERT_TRUE(storeIsWaiting());
  QTest::keyClicks(panel.ubox->lineEdit(), "dora");
  store_->open();
  ASSERT_TRUE(window.settle());

  EXPECT_EQ(panel.ubox->count(), 2) << "the saved accounts are listed all the same";
  EXPECT_EQ(panel.ubox->currentText(), QString("dora"));
  EXPECT_EQ(panel.ubox->lineEdit()->cursorPosition(), 4);
  EXPECT_EQ(panel.pbox->text(), QString()) << "no saved account was shown, so no cookie either";
  QTest::keyClick(panel.pbox, Qt::Key_Return);
  EXPECT_EQ(window.replies(), (std::vector<WindowReply>{Credentials{"dora", "", false}}));
}

// A reload (as after forgetting an account) answers after the player picked Alice from the old
// list: the pick stands, in the new list, with her cookie.
TEST_F(SlowStoreTest, AReloadThatAnswersAfterAPickKeepsThePick) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  store_->shut();
  panel.loadSavedUsernames();
  ASSERT_TRUE(storeIsWaiting());
  panel.ubox->setCurrentIndex(0);
  store_->open();
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(panel.ubox->currentIndex(), 0);
  EXPECT_EQ(panel.ubox->currentText(), QString("alice"));
  EXPECT_EQ(panel.pbox->text(), QString("cookie-a"));
}

// The race: the player picks Alice and presses Enter before the store has answered with her
// cookie. The login waits for it, instead of sending Bob's cookie as Alice's password.
TEST_F(SlowStoreTest, ALoginWaitsForTheCookieOfThePickedAccount) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  ASSERT_EQ(panel.pbox->text(), QString("cookie-b"));
  store_->shut();
  panel.ubox->setCurrentIndex(0);
  ASSERT_TRUE(storeIsWaiting());
  QTest::keyClick(panel.pbox, Qt::Key_Return);

  EXPECT_TRUE(window.replies().empty());
  EXPECT_TRUE(panel.loginWaiting());
  EXPECT_TRUE(panel.goButton->busy());
  EXPECT_EQ(panel.goButton->cursor().shape(), Qt::BusyCursor);
  EXPECT_FALSE(window.controlsEditable());
  ASSERT_TRUE(window.deliver(LauncherMessage::with(LAUNCHER_STATUS, {std::string("Painting")})));
  EXPECT_EQ(window.statusText(), QString("Painting")) << "the window goes on while it waits";
  QTest::keyClick(panel.pbox, Qt::Key_Return);
  EXPECT_TRUE(window.replies().empty());

  store_->open();
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(window.replies(), (std::vector<WindowReply>{Credentials{"alice", "cookie-a", true}}));
  EXPECT_FALSE(panel.loginWaiting());
  EXPECT_FALSE(panel.goButton->busy());
  EXPECT_EQ(panel.goButton->cursor().shape(), Qt::ArrowCursor);
}

// What the player typed after the pick needs no answer: it goes at once, and the late cookie
// does not replace it.
TEST_F(SlowStoreTest, APasswordTypedAfterThePickGoesAtOnce) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  store_->shut();
  panel.ubox->setCurrentIndex(0);
  ASSERT_TRUE(storeIsWaiting());
  panel.pbox->selectAll();
  QTest::keyClicks(panel.pbox, "mine");
  QTest::keyClick(panel.pbox, Qt::Key_Return);
  EXPECT_EQ(window.replies(), (std::vector<WindowReply>{Credentials{"alice", "mine", true}}));
  EXPECT_FALSE(panel.goButton->busy());

  store_->open();
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(panel.pbox->text(), QString("mine"));
}

// The race after the game ends with the login no longer good: the list reload that the saved
// login asked for answers only after the launcher cleared the password box, and must not put
// the forgotten cookie back.
TEST_F(SlowStoreTest, AReloadThatAnswersAfterThePasswordWasClearedLeavesItEmpty) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  ASSERT_TRUE(save_login("bob", "cookie-new"));  // the launcher thread, before its message
  store_->shut();
  ASSERT_TRUE(window.deliver(
      LauncherMessage::with(LAUNCHER_SAVE_USER, {std::string("bob"), std::string("cookie-new")})));
  ASSERT_TRUE(storeIsWaiting());

  // The launcher thread forgets the account (its call waits on the store too), then clears.
  std::thread forget([] { remove_login("bob"); });
  ASSERT_TRUE(window.deliver(LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS)));
  ASSERT_TRUE(window.deliver(LauncherMessage::bare(LAUNCHER_CLEAR_PASSWORD)));
  ASSERT_EQ(panel.pbox->text(), QString());

  store_->open();
  forget.join();
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(panel.pbox->text(), QString()) << "the forgotten cookie came back";
  QTest::keyClick(panel.pbox, Qt::Key_Return);
  const std::vector<WindowReply> sent = window.replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<Credentials>(sent[0]).password, "");
}

// Forgetting Alice reloads the list; the player types her password and presses Enter before it
// arrives. The login goes at once as Alice with that password, and the list that answers later
// (whose selection is now another account) leaves her name in the box.
TEST_F(SlowStoreTest, ALoginDuringTheReloadAfterForgettingGoesAsTheAccountShown) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  panel.ubox->setCurrentIndex(0);
  ASSERT_TRUE(window.settle());
  ASSERT_EQ(panel.pbox->text(), QString("cookie-a"));
  DialogAnswerer answerer([this](QWidget* question) {
    store_->shut();  // the forgetting and the reload wait at the store
    DialogAnswerer::click(QMessageBox::Yes)(question);
  });
  QTest::mouseClick(panel.rememberMe, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return answerer.answered(); }));
  ASSERT_TRUE(storeIsWaiting());
  ASSERT_EQ(panel.pbox->text(), QString());

  QTest::keyClicks(panel.pbox, "alice-password");
  QTest::keyClick(panel.pbox, Qt::Key_Return);
  const std::vector<WindowReply> sentAtGo = window.replies();
  store_->open();
  ASSERT_TRUE(window.settle());

  EXPECT_EQ(sentAtGo, (std::vector<WindowReply>{Credentials{"alice", "alice-password", false}}));
  EXPECT_TRUE(window.replies().empty());
  EXPECT_EQ(panel.ubox->count(), 1) << "the reloaded list lacks Alice";
  EXPECT_EQ(panel.ubox->currentText().toStdString(), "alice")
      << "the account that logs in is shown";
  EXPECT_EQ(panel.pbox->text().toStdString(), "alice-password");
}

// With Bob shown, the player types Alice's name and her password and presses Enter in the
// account box, whose default behaviour makes Alice's saved entry current and so looks up her
// cookie. The password typed after the name goes at once, and the cookie never replaces it.
TEST_F(SlowStoreTest, APasswordTypedAfterTheNameGoesAtOnceAndNoCookieReplacesIt) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  ASSERT_EQ(panel.ubox->currentText(), QString("bob"));
  panel.ubox->lineEdit()->selectAll();
  QTest::keyClicks(panel.ubox->lineEdit(), "alice");
  panel.pbox->selectAll();
  QTest::keyClicks(panel.pbox, "alice-password");
  store_->shut();
  QTest::keyClick(panel.ubox->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(storeIsWaiting()) << "the box made Alice's entry current and asked for her cookie";
  ASSERT_EQ(panel.ubox->currentIndex(), 0);
  const std::vector<WindowReply> sentAtGo = window.replies();
  store_->open();
  ASSERT_TRUE(window.settle());

  EXPECT_EQ(sentAtGo, (std::vector<WindowReply>{Credentials{"alice", "alice-password", true}}));
  EXPECT_TRUE(window.replies().empty());
  EXPECT_EQ(panel.pbox->text().toStdString(), "alice-password");
  EXPECT_EQ(panel.ubox->currentText().toStdString(), "alice");
}

// The other side of the rule: with no password typed since the name, Enter waits for the
// cookie of the name typed, and that cookie goes with it.
TEST_F(SlowStoreTest, ANameTypedWithoutAPasswordWaitsForItsOwnCookie) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  panel.ubox->lineEdit()->selectAll();
  QTest::keyClicks(panel.ubox->lineEdit(), "alice");
  store_->shut();
  QTest::keyClick(panel.ubox->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(storeIsWaiting());
  EXPECT_TRUE(window.replies().empty()) << "Bob's cookie went beside Alice's name";
  EXPECT_TRUE(panel.loginWaiting());
  store_->open();
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(window.replies(), (std::vector<WindowReply>{Credentials{"alice", "cookie-a", true}}));
}

// The launcher unlocks the controls (an error box at start) while a login waits for its cookie;
// the player types a password and goes again. That login goes, and the late cookie sends no
// second one, which the launcher would take as the answer to its next question.
TEST_F(SlowStoreTest, AGoAfterTheControlsUnlockReplacesTheWaitingLogin) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  store_->shut();
  panel.ubox->setCurrentIndex(0);
  ASSERT_TRUE(storeIsWaiting());
  QTest::keyClick(panel.pbox, Qt::Key_Return);
  ASSERT_TRUE(panel.loginWaiting());
  ASSERT_TRUE(window.deliver(LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS)));
  panel.pbox->selectAll();
  QTest::keyClicks(panel.pbox, "mine");
  QTest::keyClick(panel.pbox, Qt::Key_Return);
  store_->open();
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(window.replies(), (std::vector<WindowReply>{Credentials{"alice", "mine", true}}));
  EXPECT_FALSE(panel.loginWaiting());
  EXPECT_FALSE(panel.goButton->busy());
}

TEST_F(SlowStoreTest, APickCompletesWhenTheStoreAnswersUnlessANewerPickCameFirst) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  ASSERT_EQ(panel.pbox->text(), QString("cookie-b"));

  // Alice is picked while the store holds the call: nothing changes until it answers.
  store_->shut();
  panel.ubox->setCurrentIndex(0);
  ASSERT_TRUE(storeIsWaiting());
  ASSERT_TRUE(window.deliver(LauncherMessage::with(LAUNCHER_STATUS, {std::string("Busy")})));
  EXPECT_EQ(panel.pbox->text(), QString("cookie-b"));
  store_->open();
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(panel.pbox->text(), QString("cookie-a"));
  EXPECT_EQ(get_saved_logins().selected, 0);

  // Bob is picked, then, before the store answers, Carol, who has no cookie: Bob's answer comes
  // first but must neither fill the boxes nor become the selection.
  store_->shut();
  panel.ubox->setCurrentIndex(1);
  ASSERT_TRUE(storeIsWaiting());
  panel.ubox->addItem("carol");
  panel.ubox->setCurrentIndex(2);
  testing::internal::CaptureStdout();
  store_->open();
  const bool settled = window.settle();
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(settled);
  EXPECT_EQ(panel.ubox->currentText(), QString("carol"));
  EXPECT_EQ(panel.pbox->text(), QString("cookie-a")) << "Bob's cookie in the box";
  EXPECT_NE(printed.find("Failed to find cookie for carol."), std::string::npos) << printed;
  EXPECT_EQ(get_saved_logins().selected, 0);
}

TEST_F(SlowStoreTest, TypingOverAPendingPickKeepsTheTypedName) {
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  store_->shut();
  panel.ubox->setCurrentIndex(0);
  ASSERT_TRUE(storeIsWaiting());
  panel.ubox->lineEdit()->selectAll();
  QTest::keyClicks(panel.ubox->lineEdit(), "dora");
  store_->open();
  ASSERT_TRUE(window.settle());
  EXPECT_EQ(panel.ubox->currentText(), QString("dora"));
  EXPECT_EQ(panel.pbox->text(), QString("cookie-b")) << "Alice's cookie beside Dora's name";
}

}  // namespace
}  // namespace fzw::test
