/*
 * Tests the board that patching uses to decide which mirror to ask next and how long to leave a
 * busy one alone. Failures move a mirror to the back of the order, busy answers give it a time
 * before which it is not asked, and too long a wait removes it from the live list. Busy times
 * outlive a board within the process, and waits end early when the process is closing.
 */
#include "patcher/mirror_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process_closing.h"

namespace fzw {
namespace {

using namespace std::chrono_literals;
using Clock = MirrorBoard::Clock;
using Mirrors = std::vector<std::string>;

// The closing flag and the remembered busy times belong to the process, not to a board. They are
// cleared before and after each test, or a busy "a" would leak into the next test that uses the
// same name.
class MirrorBoardTest : public ::testing::Test {
 protected:
  MirrorBoardTest() { reset(); }
  ~MirrorBoardTest() override { reset(); }
  static void reset() {
    ProcessClosing::resetForTesting();
    MirrorBoard::forgetRememberedBusyTimes();
  }
};

TEST_F(MirrorBoardTest, AMirrorThatKeepsFailingFilesIsAskedLastUntilItDeliversAgain) {
  MirrorBoard board({"a", "b", "c"});
  board.noteFileFailed("a");
  board.noteFileFailed("a");
  // Two failures in a row are still tolerated; the third moves the mirror to the end.
  EXPECT_EQ(board.order(), (Mirrors{"a", "b", "c"}));
  board.noteFileFailed("a");
  EXPECT_EQ(board.order(), (Mirrors{"b", "c", "a"}));
  EXPECT_EQ(board.snapshot(), (Mirrors{"a", "b", "c"}));  // still live, in list order
  board.noteDelivered("a");
  EXPECT_EQ(board.order(), (Mirrors{"a", "b", "c"}));
}

TEST_F(MirrorBoardTest, ABusyMirrorIsNotAskedBeforeItsRetryAfterAndATooLongWaitDropsIt) {
  MirrorBoard board({"a", "b"});
  const auto before = Clock::now();
  const auto until = board.noteBusy("a", 2s);
  ASSERT_TRUE(until.has_value());
  EXPECT_GE(*until, before + 2s);
  EXPECT_LE(*until, Clock::now() + 3s);
  EXPECT_EQ(board.busyUntil("a"), until);
  EXPECT_FALSE(board.busyUntil("b").has_value());
  // The requests that were in flight come back busy too: the wait does not grow with them.
  EXPECT_EQ(board.noteBusy("a", std::nullopt), until);

  // With the default options the limit lies between these two calls: 301 s drops the mirror and
  // returns no time, while 300 s is still accepted.
  EXPECT_FALSE(board.noteBusy("b", 301s).has_value());
  EXPECT_EQ(board.snapshot(), (Mirrors{"a"}));
  EXPECT_TRUE(board.noteBusy("a", 300s).has_value());
  EXPECT_EQ(board.snapshot(), (Mirrors{"a"}));
}

TEST_F(MirrorBoardTest, WithoutRetryAfterTheBackoffGrowsWithEachBusySpell) {
  MirrorBoardOptions options;
  options.firstBackoff = 20ms;
  options.longestBackoff = 80ms;
  MirrorBoard board({"a"}, options);
  // Each spell's wait is drawn from 0 to a bound that doubles: 20, 40, 80, 80 ms; a success
  // starts the count again.
  for (const auto bound : {20ms, 40ms, 80ms, 80ms, 0ms, 20ms}) {
    // The 0 ms entry is not a bound but marks the place of a successful delivery, after which the
    // bound is back at 20 ms.
    if (bound == 0ms) {
      board.noteDelivered("a");
      continue;
    }
    const auto asked = Clock::now();
    const auto until = board.noteBusy("a", std::nullopt);
    ASSERT_TRUE(until.has_value());
    EXPECT_GE(*until, asked);
    EXPECT_LE(*until, Clock::now() + bound);
    // The next spell begins once this one is over.
    std::this_thread::sleep_until(*until + 1ms);
  }
}

TEST_F(MirrorBoardTest, AMirrorStillBusyAfterItsRetryAfterIsAskedLaterEachTime) {
  MirrorBoardOptions options;
  options.firstBackoff = 1000ms;
  options.longestBackoff = 8000ms;
  // Spell n waits the Retry-After (1 s) plus up to max(1 s, 2^(n-1) s): the bound of the spread
  // grows, and the Retry-After itself is never cut short.
  const std::chrono::milliseconds spreads[] = {1000ms, 2000ms, 4000ms, 8000ms, 8000ms};
  std::chrono::milliseconds longest[5] = {};
  // The spread is random, so one round proves little. Over 200 rounds, a draw spread at all evenly
  // over 0 to 8 s is practically certain to pass 4 s in the fourth spell, which the final check
  // needs.
  for (int round = 0; round < 200; ++round) {
    MirrorBoard board({"a"}, options);
    for (int spell = 0; spell < 5; ++spell) {
      const auto asked = Clock::now();
      const auto until = board.noteBusy("a", 1s);
      ASSERT_TRUE(until.has_value());
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*until - asked);
      ASSERT_GE(wait, 1000ms - 5ms);
      ASSERT_LE(wait, 1000ms + spreads[spell] + 50ms) << "spell " << spell;
      longest[spell] = std::max(longest[spell], wait);
      // Ends the spell without sleeping through it. Otherwise the next busy answer would count as
      // part of the same spell and the bound would not grow.
      board.endBusySpellForTesting("a");
    }
    // Without this the next round's board would start with "a" already busy.
    MirrorBoard::forgetRememberedBusyTimes();
  }
  EXPECT_GT(longest[3], 1000ms + 4000ms) << "the fourth spell was not spread further";
}

TEST_F(MirrorBoardTest, TheNextRunOfTheProcessKeepsABusyTime) {
  std::optional<Clock::time_point> until;
  {
    MirrorBoard failedRun({"a", "b"});
    until = failedRun.noteBusy("a", 30s);
  }
  MirrorBoard nextRun({"a", "b"});
  EXPECT_EQ(nextRun.busyUntil("a"), until);
  EXPECT_FALSE(nextRun.busyUntil("b").has_value());
}

TEST_F(MirrorBoardTest, AWaitPastTheRunsBudgetIsRefusedAndClosingEndsAWaitAtOnce) {
  MirrorBoardOptions options;
  options.runWaitBudget = 60s;
  MirrorBoard board({"a"}, options);
  EXPECT_FALSE(board.waitUntil(Clock::now() + 61s, true));
  EXPECT_TRUE(board.waitUntil(Clock::now() + 10ms, false));

  std::vector<std::optional<std::chrono::system_clock::time_point>> shown;
  std::promise<void> waiting;
  board.setWaitingObserver([&](auto nextTry) {
    shown.push_back(nextTry);
    if (nextTry) waiting.set_value();
  });
  // 50 s fits the 60 s budget, so the wait starts, and it is too long to run out within the 30 s
  // allowed below: only closing can end it in time.
  auto waited = std::async(std::launch::async,
                           [&board] { return board.waitUntil(Clock::now() + 50s, true); });
  // Closing before the wait has been announced could end it without the observer ever seeing a
  // time.
  waiting.get_future().wait();
  ProcessClosing::begin();
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready) << "closing did not end the wait";
  EXPECT_FALSE(waited.get());
  // The observer is called twice: with the time of the next try when the wait begins, and with no
  // value when it ends.
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_TRUE(shown[0].has_value());
  EXPECT_GT(*shown[0], std::chrono::system_clock::now() + 40s);
  EXPECT_FALSE(shown[1].has_value());
}

}  // namespace
}  // namespace fzw
