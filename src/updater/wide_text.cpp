#include "updater/wide_text.h"

#include <cstdint>

namespace fzw {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte of a sequence of two, three or four bytes, and the smallest code point that
// needs that many (anything below is an overlong form).
struct LeadByte {
  unsigned char mask;
  unsigned char pattern;
  int following;
  char32_t smallest;
};
constexpr LeadByte kLeadBytes[] = {
    {0xE0, 0xC0, 1, 0x80}, {0xF0, 0xE0, 2, 0x800}, {0xF8, 0xF0, 3, 0x10000}};

// Decodes the sequence starting at `at` and moves `at` past it.
char32_t decodeOne(const std::string& text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  const LeadByte* kind = nullptr;
  for (const LeadByte& candidate : kLeadBytes) {
    if ((lead & candidate.mask) == candidate.pattern) kind = &candidate;
  }
  if (!kind) return kReplacement;
  char32_t value = lead & static_cast<unsigned char>(~kind->mask);
  for (int i = 0; i < kind->following; ++i) {
    if (at >= text.size()) return kReplacement;
    const auto next = static_cast<unsigned char>(text[at]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    value = (value << 6) | (next & 0x3F);
    ++at;
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < kind->smallest || value > 0x10FFFF || surrogate) return kReplacement;
  return value;
}

void append(std::wstring& out, char32_t codePoint) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (codePoint >= 0x10000) {
      const char32_t offset = codePoint - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(codePoint));
}

}  // namespace

std::wstring widenUtf8(const std::string& utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) append(wide, decodeOne(utf8, at));
  return wide;
}

}  // namespace fzw
