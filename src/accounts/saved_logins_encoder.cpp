/*
 * Builds the JSON text directly as a string. For each pair, encode passes the name and the ROT13
 * form of the cookie to quote, which decodes one code point at a time and appends its escaped
 * form. ROT13 has to come before quoting, because afterwards it would also change the letters of
 * the escapes.
 */
#include "accounts/saved_logins_encoder.h"

#include <cstdint>

#include "accounts/rot13.h"

namespace fzw {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Reads one UTF-8 character at `pos` and advances past it. A malformed sequence (overlong,
// surrogate, beyond U+10FFFF, cut short) yields U+FFFD for its first byte only.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
  // Needs `pos` to be below text.size(), as the loop in quote ensures.
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byteAt(pos);
  int length = 0;
  char32_t value = 0;
  // The smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is rejected as
  // overlong.
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  // Checked before the loop so that no continuation byte is read past the end.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacementCharacter;
  }
  for (int i = 1; i < length; ++i) {
    const std::uint8_t next = byteAt(pos + i);
    if ((next & 0xC0) != 0x80) {
      // Skipping just the lead byte lets the next call start at the byte after it: E2 41 42 gives
      // U+FFFD, 'A', 'B'.
      ++pos;
      return kReplacementCharacter;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kReplacementCharacter;
  }
  pos += length;
  return value;
}

void appendUnicodeEscape(std::string& out, char32_t unit) {
  static const char kHexDigits[] = "0123456789abcdef";
  out += "\\u";
  // Highest digit first; bits above the lowest 16 would be lost, hence the surrogate split in
  // appendEscaped.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

void appendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c >= 0x20 && c <= 0x7E) {
    out += static_cast<char>(c);
  } else if (c <= 0xFFFF) {
    appendUnicodeEscape(out, c);
  } else {
    const char32_t offset = c - 0x10000;
    appendUnicodeEscape(out, 0xD800 + (offset >> 10));
    appendUnicodeEscape(out, 0xDC00 + (offset & 0x3FF));
  }
}

}  // namespace

std::string SavedLoginsEncoder::quote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < utf8.size()) appendEscaped(out, nextCodePoint(utf8, pos));
  out += '"';
  return out;
}

std::string SavedLoginsEncoder::encode(const SavedLogins& record) {
  std::string out =
      "[" + std::to_string(record.version) + ", " + std::to_string(record.selected) + ", {";
  // A default record without pairs comes out as [3, -1, {}].
  bool first = true;
  for (const auto& [name, cookie] : record.pairs) {
    if (!first) out += ", ";
    first = false;
    out += quote(name);
    out += ": ";
    out += cookie ? quote(rot13(*cookie)) : "null";
  }
  out += "}]";
  return out;
}

}  // namespace fzw
