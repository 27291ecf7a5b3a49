// The store where the keyring exists but does not answer in time: gnome-keyring's daemon is
// stopped, as it is in effect while an unlock prompt waits for the player or while the daemon
// is slow to start. No cookie may then land in the file, though the saved account's name does;
// once the keyring answers, cookies go to it again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "accounts/saved_logins_store.h"
#include "integration/accounts/keyring_session.h"
#include "unit/accounts/store_test_fixture.h"

namespace fzw {
namespace {

using namespace std::chrono_literals;

// Short, so that each unanswered probe costs the test little.
constexpr std::chrono::milliseconds kProbeLimit = 500ms;

class UnansweringKeyringStoreTest : public test::StoreTest {
 protected:
  static void SetUpTestSuite() { keyring_ = std::make_unique<test::KeyringSession>(); }
  static void TearDownTestSuite() { keyring_.reset(); }

  void SetUp() override {
    StoreTest::SetUp();
    reset_saved_logins_store(systemCredentialStore(), kProbeLimit);
  }
  void TearDown() override { keyring_->thaw(); }

  // Lists the accounts, as the window does, until a probe gets the keyring's answer. Each
  // probe waits at most kProbeLimit; a keyring just continued, or met for the first time in
  // this process, may need a few.
  static bool keyringAnswersWithin(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    do {
      get_saved_logins();
      if (cookie_storage() == CookieStorage::CredentialStore) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  static std::unique_ptr<test::KeyringSession> keyring_;
};

std::unique_ptr<test::KeyringSession> UnansweringKeyringStoreTest::keyring_;

TEST_F(UnansweringKeyringStoreTest, AKeyringSlowFromTheStartKeepsCookiesOutOfTheFile) {
  // Carol's cookie is from an earlier run on a system without a keyring.
  writeStoredText(R"([3, -1, {"carol": "Pnebyf", "dave": null}])");
  keyring_->freeze();

  testing::internal::CaptureStdout();
  get_saved_logins();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("The credential store does not answer"), std::string::npos) << printed;
  EXPECT_EQ(cookie_storage(), CookieStorage::Unavailable) << "a slow store is not a missing one";

  // Remember Me after a login keeps the account, but its cookie goes nowhere. Carol logs in
  // again: her new cookie cannot be kept, and the old one in the file is out of date.
  EXPECT_FALSE(save_login("alice", "Cookie-A"));
  EXPECT_FALSE(save_login("carol", "Cookie-C"));
  EXPECT_EQ(get_cookie_for_login("carol"), std::nullopt) << "the file is not consulted";
  select_login("dave");
  EXPECT_EQ(storedText(), R"([3, 1, {"carol": null, "dave": null, "alice": null}])")
      << "the accounts and the selection go to the file, no cookie in any form";

  keyring_->thaw();
  ASSERT_TRUE(keyringAnswersWithin(60s));
  EXPECT_EQ(keyring_->lookup("alice"), std::nullopt) << "the refused save left no write behind";
  EXPECT_TRUE(save_login("alice", "Cookie-A/2"));
  EXPECT_EQ(keyring_->lookup("alice"), "Cookie-A/2");
  EXPECT_EQ(get_cookie_for_login("alice"), "Cookie-A/2");
  EXPECT_EQ(storedText(), R"([3, 1, {"carol": null, "dave": null, "alice": null}])");
}

TEST_F(UnansweringKeyringStoreTest, AKeyringThatStopsAnsweringMidRunNeitherGivesNorTakesCookies) {
  ASSERT_TRUE(keyringAnswersWithin(60s));
  ASSERT_TRUE(save_login("erin", "Cookie-E"));
  keyring_->freeze();

  get_saved_logins();
  EXPECT_EQ(cookie_storage(), CookieStorage::Unavailable);
  EXPECT_EQ(get_cookie_for_login("erin"), std::nullopt);
  EXPECT_FALSE(save_login("erin", "Cookie-E/2"));
  EXPECT_FALSE(remove_login("erin")) << "the keyring did not delete the cookie";
  EXPECT_EQ(storedText(), "[3, -1, {}]") << "the account itself is forgotten";

  keyring_->thaw();
  ASSERT_TRUE(keyringAnswersWithin(60s));
  EXPECT_EQ(keyring_->lookup("erin"), "Cookie-E");
  EXPECT_TRUE(remove_login("erin"));
  EXPECT_EQ(keyring_->lookup("erin"), std::nullopt);
}

}  // namespace
}  // namespace fzw
