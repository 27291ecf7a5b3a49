// The store where a credential store exists but refuses: the Secret Service runs, and the
// bus denies deleting its items and reading their secrets.
#include <gtest/gtest.h>

#include <memory>

#include "accounts/saved_logins_store.h"
#include "integration/accounts/keyring_session.h"
#include "unit/accounts/store_test_fixture.h"

namespace fzw {
namespace {

class RefusingKeyringStoreTest : public test::StoreTest {
 protected:
  // Nothing in this fixture makes the keyring refuse. The denial has to come from the policy of
  // the bus on which the test is started.
  static void SetUpTestSuite() { keyring_ = std::make_unique<test::KeyringSession>(); }
  static void TearDownTestSuite() { keyring_.reset(); }

  static std::unique_ptr<test::KeyringSession> keyring_;
};

std::unique_ptr<test::KeyringSession> RefusingKeyringStoreTest::keyring_;

TEST_F(RefusingKeyringStoreTest, RefusedDeleteReturnsFalseAfterTheAccountLeftTheFile) {
  writeStoredText(R"([3, 1, {"erin": null, "frank": null}])");
  get_saved_logins();
  EXPECT_TRUE(credential_store_in_use()) << "a refusing store is still a store";
  // Puts a real item into the keyring, so that remove_login() has something to delete and meets
  // the refusal. Saving still has to work on this bus.
  ASSERT_TRUE(save_login("erin", "Cookie-E"));
  testing::internal::CaptureStdout();
  const bool removed = remove_login("erin");
  const std::string printed = testing::internal::GetCapturedStdout();
  // The result reports the keyring's refusal, although the account is already gone from the list
  // and the file, as the checks below show.
  EXPECT_FALSE(removed);
  EXPECT_NE(printed.find("Failed to delete cookie for erin"), std::string::npos) << printed;
  EXPECT_FALSE(get_saved_logins().contains("erin"));
  EXPECT_EQ(storedText(), R"([3, 1, {"frank": null}])");
  EXPECT_TRUE(credential_store_in_use());
}

TEST_F(RefusingKeyringStoreTest, RefusedLookupIsPrintedAndGivesNoCookie) {
  // With the item known to exist, the empty result must come from the refused read and not from a
  // missing item.
  keyring_->store("gina", "Cookie-G");
  writeStoredText(R"([3, -1, {"gina": "Pbbxvr-T"}])");
  get_saved_logins();
  testing::internal::CaptureStdout();
  const std::optional<std::string> cookie = get_cookie_for_login("gina");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cookie, std::nullopt) << "neither the refused store nor the file answers";
  // rfind() with position 0 matches only at the start, so this also fails if anything is printed
  // before the message.
  EXPECT_EQ(printed.rfind("Failed to lookup cookie for gina: ", 0), 0u) << printed;
  // The message must not reveal the secret that was stored.
  EXPECT_EQ(printed.find("Cookie-G"), std::string::npos);
}

}  // namespace
}  // namespace fzw
