// A session bus that takes the connection and never answers: the store's probe must not hold
// the window for long, and a store that does not answer counts as none.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "accounts/saved_logins_store.h"
#include "unit/accounts/store_test_fixture.h"

namespace fzw {
namespace {

using namespace std::chrono_literals;

class UnansweredStoreTest : public test::StoreTest {
 protected:
  // Listens without ever accepting: the kernel completes the connection, nobody speaks. The
  // socket stays open until the process ends, so the waiting bus client never sees it close.
  static void SetUpTestSuite() {
    folder_ = new test::TempDir();
    const std::string socketPath = (folder_->path() / "bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    ::unsetenv("DISPLAY");
  }

  static test::TempDir* folder_;
};

test::TempDir* UnansweredStoreTest::folder_ = nullptr;

TEST_F(UnansweredStoreTest, ProbeGivesUpAndCookiesGoToTheFile) {
  reset_saved_logins_store(systemCredentialStore(), 300ms);
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_saved_logins(), SavedLogins{});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("The credential store does not answer"), std::string::npos) << printed;
  EXPECT_FALSE(credential_store_in_use());

  EXPECT_TRUE(save_login("alice", "Cookie-A"));
  EXPECT_EQ(storedText(), R"([3, -1, {"alice": "Pbbxvr-N"}])");
  EXPECT_EQ(get_cookie_for_login("alice"), "Cookie-A");
}

}  // namespace
}  // namespace fzw
