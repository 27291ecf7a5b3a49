// A session bus that takes the connection and never answers: the store's probe must not hold
// the window for long. Whether a credential store exists cannot be told, so no cookie is kept
// anywhere: not in the store, which does not answer, and not in the file; the account's name
// is kept all the same.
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

TEST_F(UnansweredStoreTest, ProbeGivesUpAndNoCookieIsKeptAnywhere) {
  reset_saved_logins_store(systemCredentialStore(), 300ms);
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_saved_logins(), SavedLogins{});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("The credential store does not answer"), std::string::npos) << printed;
  EXPECT_EQ(cookie_storage(), CookieStorage::Unavailable);

  // Each cookie operation asks the store again, but waits only as long as the probe may, not
  // the minute an operation allows for an unlock prompt. The bound is far above the probe's
  // limit and far below that minute.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(save_login("alice", "Cookie-A"));
  const std::string savedWhileUnanswered = storedText();
  EXPECT_EQ(get_cookie_for_login("alice"), std::nullopt);
  EXPECT_FALSE(remove_login("alice"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(cookie_storage(), CookieStorage::Unavailable);

  EXPECT_EQ(savedWhileUnanswered, R"([3, -1, {"alice": null}])")
      << "the account is remembered, its cookie in no form";
  select_login("alice");
  EXPECT_EQ(storedText(), "[3, -1, {}]") << "the removal forgot the account";
}

}  // namespace
}  // namespace fzw
