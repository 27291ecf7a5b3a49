// The store where the login keyring is locked and no prompt can unlock it.
#include <gtest/gtest.h>

#include <memory>

#include "accounts/saved_logins_store.h"
#include "integration/accounts/keyring_session.h"
#include "unit/accounts/store_test_fixture.h"

namespace fzw {
namespace {

class LockedKeyringStoreTest : public test::StoreTest {
 protected:
  // The order matters: store() has to come before lock(), because a write to the locked keyring
  // needs a prompt. With erin's item in place, a failed lookup comes from the lock and not from a
  // missing item.
  static void SetUpTestSuite() {
    keyring_ = std::make_unique<test::KeyringSession>();
    keyring_->store("erin", "Cookie-E");
    keyring_->lock();
  }
  static void TearDownTestSuite() { keyring_.reset(); }

  static std::unique_ptr<test::KeyringSession> keyring_;
};

std::unique_ptr<test::KeyringSession> LockedKeyringStoreTest::keyring_;

TEST_F(LockedKeyringStoreTest, RefusedWriteChangesNeitherRecordNorFile) {
  writeStoredText(R"([3, -1, {"frank": null}])");
  // Keeps the file's raw content, not the decoded text, for the comparison after the refused save.
  const std::string before = test::readFile(usersFile());
  const SavedLogins listed = get_saved_logins();
  EXPECT_TRUE(credential_store_in_use()) << "a locked store is still a store";
  testing::internal::CaptureStdout();
  const bool saved = save_login("gina", "Cookie-G");
  // The capture ends before the checks, so that their failure messages are not swallowed.
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(saved);
  EXPECT_NE(printed.find("Failed to store cookie for gina"), std::string::npos) << printed;
  EXPECT_EQ(get_saved_logins(), listed);
  EXPECT_EQ(test::readFile(usersFile()), before);
}

TEST_F(LockedKeyringStoreTest, LockedCookieIsNotFound) {
  // Erin has a cookie in both places, one locked in the keyring and one in the file, and neither
  // may be returned.
  writeStoredText(R"([3, -1, {"erin": "svyr-pbbxvr"}])");
  get_saved_logins();
  EXPECT_EQ(get_cookie_for_login("erin"), std::nullopt)
      << "the unlock prompt fails, and the file is not consulted while a store exists";
}

}  // namespace
}  // namespace fzw
