#include "patcher/progress_tally.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "patcher/downloaded_count.h"

namespace fzw {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Each file's count, changed through its DownloadedCount, moves the run's total with it: the
// total is always the (saturated) sum of the counts, as a report summing every file would see.
TEST(ProgressTallyTest, TheTotalFollowsEveryChangeOfEachFilesCount) {
  ProgressTally tally;
  std::atomic<std::uint64_t> first{0};
  std::atomic<std::uint64_t> second{0};
  DownloadedCount firstCount(first, &tally);
  DownloadedCount secondCount(second, &tally);

  EXPECT_EQ(firstCount.fetch_add(700, std::memory_order_relaxed), 0u);
  EXPECT_EQ(secondCount.fetch_add(50, std::memory_order_relaxed), 0u);
  EXPECT_EQ(firstCount.fetch_add(300, std::memory_order_relaxed), 700u);
  EXPECT_EQ(tally.totals().downloaded, 1050u);
  // A retried transfer counts its bytes again; a file found up to date sets its size, which may
  // be less than what was counted.
  firstCount.set(400);
  EXPECT_EQ(first.load(), 400u);
  EXPECT_EQ(tally.totals().downloaded, 450u);
  secondCount.set(2000);
  EXPECT_EQ(tally.totals().downloaded, 2400u);
  EXPECT_EQ(firstCount.load(std::memory_order_relaxed), 400u);
}

TEST(ProgressTallyTest, ATotalPastTheLargestCountReadsAsItAndComesBackExactly) {
  ProgressTally tally;
  std::atomic<std::uint64_t> first{0};
  std::atomic<std::uint64_t> second{0};
  DownloadedCount firstCount(first, &tally);
  DownloadedCount secondCount(second, &tally);
  firstCount.set(kMax - 10);
  secondCount.set(25);
  EXPECT_EQ(tally.totals().downloaded, kMax);
  secondCount.fetch_add(kMax - 40, std::memory_order_relaxed);
  EXPECT_EQ(tally.totals().downloaded, kMax);
  firstCount.set(5);  // borrows back below 2^64
  EXPECT_EQ(tally.totals().downloaded, 5 + 25 + (kMax - 40));
  secondCount.set(0);
  EXPECT_EQ(tally.totals().downloaded, 5u);
}

TEST(ProgressTallyTest, FilesDoneCountFromZeroEachRunWhileBytesStay) {
  ProgressTally tally;
  std::atomic<std::uint64_t> count{0};
  DownloadedCount(count, &tally).set(90);
  tally.addFileDone();
  tally.addFileDone();
  EXPECT_EQ(tally.totals().filesDone, 2u);
  tally.resetFilesDone();
  EXPECT_EQ(tally.totals().filesDone, 0u);
  EXPECT_EQ(tally.totals().downloaded, 90u);
}

TEST(ProgressTallyTest, ACountWithoutATallyKeepsOnlyItsOwn) {
  std::atomic<std::uint64_t> count{0};
  DownloadedCount alone(count, nullptr);
  alone.fetch_add(12, std::memory_order_relaxed);
  alone.set(30);
  EXPECT_EQ(count.load(), 30u);
}

}  // namespace
}  // namespace fzw
