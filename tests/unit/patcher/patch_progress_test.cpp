#include "patcher/patch_progress.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/german_locale.h"

namespace fzw {
namespace {

TEST(PatchProgressTest, HalvesRoundToTheEvenNeighbour) {
  const struct {
    double value;
    std::int64_t rounded;
  } cases[] = {{12.5, 12},  {13.5, 14},  {0.5, 0},     {1.5, 2}, {12.49, 12},
               {12.51, 13}, {99.5, 100}, {100.5, 100}, {0.0, 0}, {137.5, 138}};
  for (const auto& c : cases) EXPECT_EQ(roundHalfToEven(c.value), c.rounded) << c.value;
}

TEST(PatchProgressTest, PercentageIsBytesOverTheAnnouncedTotal) {
  EXPECT_EQ(progressPercent(1, 8, 0, 3), 12);  // 12.5
  EXPECT_EQ(progressPercent(3, 8, 0, 3), 38);  // 37.5
  EXPECT_EQ(progressPercent(5, 8, 0, 3), 62);  // 62.5
  EXPECT_EQ(progressPercent(2, 3, 0, 3), 67);
  EXPECT_EQ(progressPercent(0, 1000, 0, 3), 0);
  // A transfer retried on a second mirror counts twice and can pass 100.
  EXPECT_EQ(progressPercent(1500, 1000, 1, 1), 150);
}

TEST(PatchProgressTest, WithoutAnnouncedSizesThePercentageFollowsTheFilesDone) {
  EXPECT_EQ(progressPercent(0, 0, 1, 4), 25);
  EXPECT_EQ(progressPercent(123, 0, 4, 4), 100);
  EXPECT_EQ(progressPercent(0, 0, 0, 0), 100);
}

// Sizes come from servers: sums and conversions must stay defined for any figure they send.
TEST(PatchProgressTest, HugeFiguresSaturateInsteadOfWrapping) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(saturatingAdd(kMax - 1, 1), kMax);
  EXPECT_EQ(saturatingAdd(kMax - 1, 2), kMax);
  EXPECT_EQ(saturatingAdd(kMax, kMax), kMax);
  EXPECT_EQ(saturatingAdd(40, 2), 42u);
  EXPECT_EQ(roundHalfToEven(1e300), kTop);
  EXPECT_EQ(roundHalfToEven(9223372036854775808.0), kTop);
  EXPECT_EQ(roundHalfToEven(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(roundHalfToEven(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(roundHalfToEven(std::numeric_limits<double>::infinity()), kTop);
  // Every byte of the largest count received against a total of one.
  EXPECT_EQ(progressPercent(kMax, 1, 1, 1), kTop);
}

void expectProgressTexts() {
  const struct {
    std::size_t done;
    std::size_t count;
    double speed;
    const char* text;
  } cases[] = {
      {3, 120, (4.0 + 6.0) / 8, "Updated 3 / 120 (1.2 MiB/s)"},
      {0, 5, 0.0, "Updated 0 / 5 (0.0 MiB/s)"},
      {5, 5, 12.96, "Updated 5 / 5 (13.0 MiB/s)"},
      {1, 2, 0.04, "Updated 1 / 2 (0.0 MiB/s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(progressText(c.done, c.count, c.speed), c.text);
}

TEST(PatchProgressTest, TextShowsFilesAndSpeedWithOneDecimal) {
  expectProgressTexts();
}

// On a German desktop the toolkit switches the C library to a comma for the decimal mark; the
// speed keeps its point.
TEST(PatchProgressTest, TextReadsTheSameUnderAGermanLocale) {
  test::GermanLocale german;
  FZW_REQUIRE_COMMA_LOCALE();
  expectProgressTexts();
}

}  // namespace
}  // namespace fzw
