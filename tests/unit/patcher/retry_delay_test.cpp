/*
 * Checks how long a retry waits: a random draw up to a bound, the bound as attempts add up, and
 * the wait after a time the server asked for. The draws are random, so the tests repeat them and
 * judge limits and spread instead of one exact value.
 */
#include "patcher/retry_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace fzw {
namespace {

using namespace std::chrono_literals;

TEST(RetryDelayTest, FullJitterStaysWithinItsBoundAndSpreadsOverIt) {
  for (const std::chrono::milliseconds bound : {0ms, 1ms, 1000ms, 60000ms}) {
    SCOPED_TRACE(bound.count());
    // Each extreme starts at the opposite end, so the first draw sets both.
    std::chrono::milliseconds least = bound;
    std::chrono::milliseconds most = 0ms;
    for (int draw = 0; draw < 2000; ++draw) {
      const auto wait = retry_delay::fullJitter(bound);
      ASSERT_GE(wait, 0ms);
      ASSERT_LE(wait, bound);
      least = std::min(least, wait);
      most = std::max(most, wait);
    }
    // Launchers that failed together must come back spread over the whole bound.
    EXPECT_LE(least, bound / 10);
    EXPECT_GE(most, bound * 9 / 10);
  }
}

TEST(RetryDelayTest, TheBackoffBoundDoublesUpToItsCeiling) {
  // Attempt 7 would double to 64000 ms and is cut to 60000. Attempt 60 must give the same,
  // although 59 plain doublings would overflow 64 bits.
  const struct {
    int attempt;
    std::chrono::milliseconds bound;
  } cases[] = {{1, 1000ms}, {2, 2000ms}, {3, 4000ms}, {6, 32000ms}, {7, 60000ms}, {60, 60000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempt);
    EXPECT_EQ(retry_delay::backoffBound(c.attempt, 1000ms, 60000ms), c.bound);
  }
}

TEST(RetryDelayTest, ARetryAfterIsNeverCutShortAndIsSpreadAfterIt) {
  // The allowed spread is half the asked time but at least 1000 ms: 2 s gives 1000, 10 s gives
  // 5000.
  const struct {
    std::chrono::seconds asked;
    std::chrono::milliseconds spread;
  } cases[] = {{1s, 1000ms}, {2s, 1000ms}, {10s, 5000ms}, {120s, 60000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked.count());
    std::set<std::chrono::milliseconds::rep> seen;
    for (int draw = 0; draw < 500; ++draw) {
      const auto wait = retry_delay::afterRetryAfter(c.asked);
      ASSERT_GE(wait, c.asked);
      ASSERT_LE(wait, c.asked + c.spread);
      seen.insert(wait.count());
    }
    EXPECT_GT(seen.size(), 100u) << "the waits are not spread";
  }
}

}  // namespace
}  // namespace fzw
