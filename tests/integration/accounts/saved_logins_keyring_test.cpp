// The store where the system has a credential store: gnome-keyring's Secret Service in a
// private session bus. Cookies go to the keyring, the file keeps names and selection only.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "accounts/saved_logins_store.h"
#include "integration/accounts/keyring_session.h"
#include "unit/accounts/store_test_fixture.h"

namespace fzw {
namespace {

class KeyringStoreTest : public test::StoreTest {
 protected:
  // One daemon serves the whole suite, so items stored by one test are still there in the next.
  // The tests therefore use different account names.
  static void SetUpTestSuite() { keyring_ = std::make_unique<test::KeyringSession>(); }
  // Ends the daemon when the suite is done instead of leaving it to the destruction of static
  // objects.
  static void TearDownTestSuite() { keyring_.reset(); }

  static std::unique_ptr<test::KeyringSession> keyring_;
};

std::unique_ptr<test::KeyringSession> KeyringStoreTest::keyring_;

TEST_F(KeyringStoreTest, CookiesGoToTheKeyringAndTheFileKeepsNull) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_saved_logins(), SavedLogins{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Credential store interface available: True\n");
  EXPECT_TRUE(credential_store_in_use()) << "the probe found the Secret Service";

  EXPECT_TRUE(save_login("alice", "Cookie-A/1"));
  EXPECT_TRUE(save_login("bob", "Cookie-B"));
  select_login("alice");
  // The 0 is alice's position in the list, and null marks an account whose cookie is not in the
  // file.
  EXPECT_EQ(storedText(), R"([3, 0, {"alice": null, "bob": null}])");
  EXPECT_EQ(keyring_->lookup("alice"), "Cookie-A/1");
  EXPECT_EQ(get_cookie_for_login("alice"), "Cookie-A/1");

  // A second save under the same name must replace the item, so both ways of reading give the new
  // cookie.
  EXPECT_TRUE(save_login("alice", "Cookie-A/2"));
  EXPECT_EQ(keyring_->lookup("alice"), "Cookie-A/2");
  EXPECT_EQ(get_cookie_for_login("alice"), "Cookie-A/2");
}

TEST_F(KeyringStoreTest, LookupAsksTheKeyringEvenWhereTheFileHoldsACookie) {
  // A file from an earlier run on a system without a keyring.
  writeStoredText(R"([3, 0, {"carol": "svyr-pbbxvr", "dave": "svyr-pbbxvr"}])");
  // Only carol gets an item in the keyring. Both have a cookie in the file, so dave shows whether
  // a miss in the keyring falls back to it.
  keyring_->store("carol", "keyring-cookie");
  get_saved_logins();
  EXPECT_EQ(get_cookie_for_login("carol"), "keyring-cookie");
  EXPECT_EQ(get_cookie_for_login("dave"), std::nullopt) << "the file is not consulted";

  EXPECT_TRUE(save_login("dave", "new-cookie"));
  // Saving dave turns only his entry into null; carol's old file cookie stays until her own
  // account is saved.
  EXPECT_EQ(storedText(), R"([3, 0, {"carol": "svyr-pbbxvr", "dave": null}])");
}

TEST_F(KeyringStoreTest, RemoveForgetsTheAccountInFileAndKeyring) {
  get_saved_logins();
  ASSERT_TRUE(save_login("erin", "Cookie-E"));
  ASSERT_TRUE(save_login("frank", "Cookie-F"));
  EXPECT_TRUE(remove_login("erin"));
  EXPECT_EQ(keyring_->lookup("erin"), std::nullopt);
  EXPECT_EQ(keyring_->lookup("frank"), "Cookie-F");
  EXPECT_EQ(storedText(), R"([3, -1, {"frank": null}])");
  EXPECT_TRUE(remove_login("never-saved")) << "nothing to delete is no failure";
}

// Each thread saves ten names and reads each one back at once. The prefixes keep the names apart,
// so a wrong cookie cannot come from the other thread's save.
TEST_F(KeyringStoreTest, TwoThreadsSavingAtOnceReachTheKeyringFromThreadsWithoutEventLoops) {
  get_saved_logins();
  auto saver = [](const std::string& prefix, int& failures) {
    for (int i = 0; i < 10; ++i) {
      const std::string name = prefix + std::to_string(i);
      if (!save_login(name, "cookie-" + name)) ++failures;
      if (get_cookie_for_login(name) != "cookie-" + name) ++failures;
    }
  };
  // Each thread has its own counter, and both are read only after join(), so they need no lock.
  // std::ref is needed because std::thread copies its arguments.
  int windowFailures = 0;
  int launcherFailures = 0;
  std::thread window(saver, "window-", std::ref(windowFailures));
  std::thread launcher(saver, "launcher-", std::ref(launcherFailures));
  window.join();
  launcher.join();
  EXPECT_EQ(windowFailures, 0);
  EXPECT_EQ(launcherFailures, 0);
  // All twenty names must be in the record: a save that wrote back an outdated list would drop
  // names added by the other thread.
  const SavedLogins stored = storedRecord();
  for (const char* prefix : {"window-", "launcher-"}) {
    for (int i = 0; i < 10; ++i) {
      const std::string name = prefix + std::to_string(i);
      EXPECT_TRUE(stored.contains(name)) << name;
      EXPECT_EQ(stored.cookieOf(name), std::nullopt) << name;
      EXPECT_EQ(keyring_->lookup(name), "cookie-" + name);
    }
  }
}

}  // namespace
}  // namespace fzw
