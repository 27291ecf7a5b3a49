/*
 * Tests the form encoding first one component at a time, byte by byte, then as whole pair lists,
 * where the same escaping applies to the values and "=" and "&" do the joining.
 */
#include "net/form_encoding.h"

#include <gtest/gtest.h>

namespace fzw {
namespace {

struct ComponentCase {
  std::string text;
  std::string encoded;
};

TEST(FormEncoding, EncodesEachByteByTheFormRules) {
  // The last row gives std::string its length of 5, since built from the literal alone it would
  // stop at the zero byte and hold only "a".
  const ComponentCase cases[] = {
      {"", ""},
      {"AZaz09_.-~", "AZaz09_.-~"},
      {"ann smith", "ann+smith"},
      {"a+b", "a%2Bb"},
      {"p&w=x%", "p%26w%3Dx%25"},
      {"/?#[]@!$'()*,;:", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"\t\r\n", "%09%0D%0A"},
      {"caf\xC3\xA9", "caf%C3%A9"},          // UTF-8 bytes, upper-case hex
      {"\xF0\x9F\x8E\xAE", "%F0%9F%8E%AE"},  // a four-byte character
      {std::string("a\0b\x7F\xFF", 5), "a%00b%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formEncodeComponent(c.text), c.encoded) << "text: " << c.text;
  }
}

TEST(FormEncoding, JoinsPairsInTheirOrder) {
  EXPECT_EQ(formEncode({}), "");
  EXPECT_EQ(formEncode({{"cookie", "abc"}}), "cookie=abc");
  EXPECT_EQ(formEncode({{"username", "ann smith"}, {"password", "p&ss=1"}, {"persistent", "true"}}),
            "username=ann+smith&password=p%26ss%3D1&persistent=true");
  // Empty values still carry their name and "=".
  EXPECT_EQ(formEncode({{"appToken", ""}, {"authToken", "t k"}}), "appToken=&authToken=t+k");
  // Names out of alphabetical order show that the pairs are not sorted on the way.
  EXPECT_EQ(formEncode({{"z", "1"}, {"a", "2"}}), "z=1&a=2");
}

}  // namespace
}  // namespace fzw
