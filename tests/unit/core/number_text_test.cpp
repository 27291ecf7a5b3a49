// Numbers in texts: a point for the decimal mark and no grouping, under the C locale and under one
// whose decimal mark is a comma, as on a German desktop.
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#if !defined(_WIN32)
#include "support/german_locale.h"
#endif

namespace fzw {
namespace {

void expectFixedPlaces() {
  const struct {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {1.25, 1, "1.2"},  // exactly halfway: the tie goes to the even neighbour, as in printf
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

void expectShortestForms() {
  EXPECT_EQ(numberText(1.5), "1.5");
  EXPECT_EQ(numberText(2.0), "2");
  EXPECT_EQ(numberText(1.25), "1.25");
  EXPECT_EQ(numberText(0.1), "0.1");
  EXPECT_EQ(numberText(1234567.0), "1234567");
}

TEST(NumberText, FixedPlacesRoundAsPrintfWithAPointAndNoGrouping) {
  expectFixedPlaces();
}

TEST(NumberText, ShortestFormReadsBackAndHasAPoint) {
  expectShortestForms();
}

// The toolkit adopts the desktop's locale with setlocale on Unix only; on Windows the C runtime
// keeps the C locale (and MinGW's C++ library knows no other).
#if !defined(_WIN32)
class NumberTextUnderAGermanLocale : public ::testing::Test {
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

TEST_F(NumberTextUnderAGermanLocale, FixedPlacesKeepTheirPoint) {
  expectFixedPlaces();
}

TEST_F(NumberTextUnderAGermanLocale, ShortestFormsKeepTheirPoint) {
  expectShortestForms();
}
#endif

}  // namespace
}  // namespace fzw
