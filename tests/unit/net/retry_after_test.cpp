/*
 * Tests how a Retry-After value becomes a wait in seconds. The current time is passed in as a
 * fixed kNow, so dates give exact waits: 10:00:07 read at 10:00:00 is 7 s. Text in none of the
 * accepted forms gives no value, which differs from a wait of zero.
 */
#include "net/retry_after.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace fzw {
namespace {

using namespace std::chrono_literals;

// Tue, 15 Dec 2026 10:00:00 GMT
const auto kNow = std::chrono::system_clock::from_time_t(1797328800);

TEST(RetryAfterTest, SecondsAndTheThreeDateFormsAreReadAgainstNow) {
  const struct {
    const char* value;
    std::optional<std::chrono::seconds> wait;
  } cases[] = {
      {"2", 2s},
      {"0", 0s},
      {"120", 120s},
      {"Tue, 15 Dec 2026 10:00:07 GMT", 7s},      // IMF-fixdate
      {"Tuesday, 15-Dec-26 10:05:00 GMT", 300s},  // RFC 850
      {"Tue Dec 15 10:00:30 2026", 30s},          // asctime
      {"Tue, 15 Dec 2026 09:59:00 GMT", 0s},      // already past: no wait
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"2.5", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parseRetryAfter(c.value, kNow), c.wait);
  }
}

TEST(RetryAfterTest, AnEnormousCountDoesNotOverflow) {
  // The exact result is left open; it only has to stay positive and very long instead of wrapping
  // round.
  const auto wait = parseRetryAfter("99999999999999999999999999", kNow);
  ASSERT_TRUE(wait.has_value());
  EXPECT_GT(*wait, 24h * 300);
}

}  // namespace
}  // namespace fzw
