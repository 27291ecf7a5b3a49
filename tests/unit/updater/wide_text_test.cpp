/*
 * Runs a table of UTF-8 byte strings through widenUtf8 and compares each result with the wide
 * string expected for it, from plain ASCII to four-byte sequences and malformed input.
 */
#include "updater/wide_text.h"

#include <gtest/gtest.h>

namespace fzw {
namespace {

TEST(WidenUtf8, DecodesEveryLengthAndReplacesMalformedSequences) {
  // With a 16-bit wchar_t, U+1F600 takes a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper
  // ten bits give 0xD83D and lower ten 0xDE00.
  const std::wstring grin = sizeof(wchar_t) == 2 ? std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}
                                                 : std::wstring{wchar_t(0x1F600)};
  // One replacement stands for a whole malformed sequence: ED A0 80 gives one, not three.
  const wchar_t bad = 0xFFFD;
  struct Case {
    const char* utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"", L""},
      {"Gloamburg Launcher", L"Gloamburg Launcher"},
      {"1.5.7", L"1.5.7"},
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"\xE2\x82\xAC 5", L"\u20AC 5"},
      {"\xF0\x9F\x98\x80", grin},
      {"a\x80z", std::wstring{L'a', bad, L'z'}},  // stray continuation byte
      {"a\xC3", std::wstring{L'a', bad}},         // cut short at the end
      {"\xC3(", std::wstring{bad, L'('}},         // lead byte without continuation
      {"\xC0\xAF", std::wstring{bad}},            // overlong "/"
      {"\xED\xA0\x80", std::wstring{bad}},        // encoded surrogate
      {"\xF4\x90\x80\x80", std::wstring{bad}},    // beyond U+10FFFF
      {"\xFF", std::wstring{bad}},
  };
  for (const auto& c : cases) EXPECT_EQ(widenUtf8(c.utf8), c.wide) << c.utf8;
}

}  // namespace
}  // namespace fzw
