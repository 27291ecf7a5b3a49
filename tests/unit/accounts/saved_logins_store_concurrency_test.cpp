// The window's thread and the launcher thread use the store at the same time.
#include <gtest/gtest.h>

#include <thread>

#include "accounts/saved_logins_store.h"
#include "unit/accounts/store_test_fixture.h"

namespace fzw {
namespace {

// The bus setting belongs to the whole process, so it is made once before the first test of the
// suite. The folder is static because no fixture object exists at that time.
class StoreConcurrencyTest : public test::StoreTest {
 protected:
  static void SetUpTestSuite() {
    runtimeDir_ = new test::TempDir();
    test::leaveNoSessionBus(runtimeDir_->path());
  }
  static void TearDownTestSuite() { delete runtimeDir_; }

  static test::TempDir* runtimeDir_;
};

test::TempDir* StoreConcurrencyTest::runtimeDir_ = nullptr;

std::string cookieFor(const std::string& name) {
  return "cookie-of-" + name;
}

TEST_F(StoreConcurrencyTest, TwoThreadsSavingAtOnceLoseNothing) {
  // Loads the record before the threads start, so both add to one that has already been read.
  get_saved_logins();
  constexpr int kPerThread = 40;
  auto saver = [](const std::string& prefix, int& failures) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string name = prefix + std::to_string(i);
      if (!save_login(name, cookieFor(name))) ++failures;
      // The other thread's work in between: a list and a lookup, as the window does.
      if (get_cookie_for_login(name) != cookieFor(name)) ++failures;
      if (get_saved_logins().pairs.empty()) ++failures;
    }
  };
  // Each thread counts in its own variable, which needs no lock and is read only after the join.
  // The references need std::ref because std::thread copies its arguments.
  int windowFailures = 0;
  int launcherFailures = 0;
  std::thread window(saver, "window-", std::ref(windowFailures));
  std::thread launcher(saver, "launcher-", std::ref(launcherFailures));
  window.join();
  launcher.join();
  EXPECT_EQ(windowFailures, 0);
  EXPECT_EQ(launcherFailures, 0);

  // All 80 names must be in memory and in the file. Comparing the two also catches a save that
  // wrote an older state over a newer one.
  const SavedLogins inMemory = get_saved_logins();
  const SavedLogins stored = storedRecord();
  EXPECT_EQ(inMemory.pairs.size(), 2u * kPerThread);
  for (const char* prefix : {"window-", "launcher-"}) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string name = prefix + std::to_string(i);
      EXPECT_EQ(stored.cookieOf(name), cookieFor(name)) << name;
    }
  }
  EXPECT_EQ(stored, inMemory);
}

// A selection may name an account that is not saved yet and then changes nothing, so the final
// position depends on timing. The test therefore asks only that file and memory agree on it.
TEST_F(StoreConcurrencyTest, RemovalsAndSelectionsRaceWithSaves) {
  get_saved_logins();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(save_login("old-" + std::to_string(i), "k"));
  std::thread remover([] {
    for (int i = 0; i < 20; ++i) {
      remove_login("old-" + std::to_string(i));
      select_login("new-" + std::to_string(i));
    }
  });
  // This thread is the other side of the race. The old accounts were all saved beforehand, so each
  // removal has something to remove.
  for (int i = 0; i < 20; ++i) save_login("new-" + std::to_string(i), "n");
  remover.join();

  const SavedLogins stored = storedRecord();
  EXPECT_EQ(stored, get_saved_logins());
  EXPECT_EQ(stored.pairs.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(stored.contains("old-" + std::to_string(i)));
    EXPECT_EQ(stored.cookieOf("new-" + std::to_string(i)), "n");
  }
}

}  // namespace
}  // namespace fzw
