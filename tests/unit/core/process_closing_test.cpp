#include "core/process_closing.h"
#include "platform/closing_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fzw {
namespace {

class ProcessClosingTest : public ::testing::Test {
 protected:
  ProcessClosingTest() { ProcessClosing::resetForTesting(); }
  ~ProcessClosingTest() override { ProcessClosing::resetForTesting(); }
};

TEST_F(ProcessClosingTest, BeginRunsEachLiveHookOnceAndIsFinal) {
  int first = 0, second = 0, dropped = 0;
  auto a = ProcessClosing::onClosing([&] { ++first; });
  auto b = ProcessClosing::onClosing([&] { ++second; });
  {
    auto gone = ProcessClosing::onClosing([&] { ++dropped; });
  }
  EXPECT_FALSE(ProcessClosing::started());
  ProcessClosing::begin();
  ProcessClosing::begin();
  EXPECT_TRUE(ProcessClosing::started());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(dropped, 0);
  // A hook registered once the process is closing runs at once.
  int late = 0;
  auto c = ProcessClosing::onClosing([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// The platform layer's waits (a file a scanner holds) end on the same closing: a waiter on
// another thread is woken by begin, however long it meant to wait.
TEST_F(ProcessClosingTest, BeginRaisesThePlatformLayersSignalAndWakesItsWaiters) {
  EXPECT_FALSE(platform::ClosingSignal::raised());
  EXPECT_FALSE(platform::ClosingSignal::waitFor(std::chrono::milliseconds(1)));
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = platform::ClosingSignal::waitFor(std::chrono::minutes(1)); });
  ProcessClosing::begin();
  waiter.join();
  EXPECT_TRUE(woken);
  EXPECT_TRUE(platform::ClosingSignal::raised());
  ProcessClosing::resetForTesting();
  EXPECT_FALSE(platform::ClosingSignal::raised());
}

// Ending a subscription waits for a run of its hook under way on another thread, so that what
// the hook touches can go right afterwards.
TEST_F(ProcessClosingTest, EndingASubscriptionWaitsForItsHookToReturn) {
  std::atomic<bool> hookEntered{false}, hookMayReturn{false}, hookReturned{false};
  auto subscription = std::make_unique<ProcessClosing::Subscription>(ProcessClosing::onClosing([&] {
    hookEntered = true;
    while (!hookMayReturn) std::this_thread::yield();
    hookReturned = true;
  }));
  std::thread closer([] { ProcessClosing::begin(); });
  while (!hookEntered) std::this_thread::yield();
  std::atomic<bool> released{false};
  std::thread owner([&] {
    subscription.reset();
    released = true;
    EXPECT_TRUE(hookReturned.load());
  });
  hookMayReturn = true;
  owner.join();
  closer.join();
  EXPECT_TRUE(released.load());
}

}  // namespace
}  // namespace fzw
