// A session bus that has no Secret Service and cannot start one: no credential store exists,
// though a bus answers. Cookies then go to the file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "accounts/saved_logins_store.h"
#include "unit/accounts/store_test_fixture.h"

namespace fzw {
namespace {

class BusWithoutStoreTest : public test::StoreTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ::unsetenv("DISPLAY");
  }
};

TEST_F(BusWithoutStoreTest, ProbeFindsNoStoreAndCookiesGoToTheFile) {
  get_saved_logins();
  EXPECT_FALSE(credential_store_in_use());
  EXPECT_TRUE(save_login("alice", "Cookie-A"));
  EXPECT_EQ(storedText(), R"([3, -1, {"alice": "Pbbxvr-N"}])");
  EXPECT_EQ(get_cookie_for_login("alice"), "Cookie-A");
  EXPECT_TRUE(remove_login("alice"));
  EXPECT_EQ(storedText(), "[3, -1, {}]");
}

}  // namespace
}  // namespace fzw
