// Numbers in texts under a locale whose decimal mark is a comma, as on a German desktop.
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/german_locale.h"

namespace fzw {
namespace {

class NumberTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FZW_REQUIRE_COMMA_LOCALE();
    // What the launcher must not do: the C library and the streams write "1,5" here.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_STREQ(printed, "1,5");
    std::ostringstream streamed;
    streamed << 1.5;
    ASSERT_EQ(streamed.str(), "1,5");
  }

  test::GermanLocale german_;
};

TEST_F(NumberTextTest, FixedPlacesRoundAsPrintfWithAPointAndNoGrouping) {
  const struct {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {1.25, 1, "1.2"},  // exactly halfway: the tie goes to the even neighbour
      {1.35, 1, "1.4"},  // 1.35 is stored a hair above
      {0.04, 1, "0.0"},
      {0.05, 1, "0.1"},
      {0.0, 1, "0.0"},
      {9.96, 1, "10.0"},
      {1234567.89, 1, "1234567.9"},
      {12.0, 0, "12"},
      {3.14159, 3, "3.142"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numberText(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  }
}

TEST_F(NumberTextTest, ShortestFormReadsBackAndHasAPoint) {
  EXPECT_EQ(numberText(1.5), "1.5");
  EXPECT_EQ(numberText(2.0), "2");
  EXPECT_EQ(numberText(1.25), "1.25");
  EXPECT_EQ(numberText(0.1), "0.1");
  EXPECT_EQ(numberText(1234567.0), "1234567");
}

}  // namespace
}  // namespace fzw
