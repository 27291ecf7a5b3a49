#include "gui/utf8_text.h"

#include <cstdint>

namespace fzw {

namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Length of the sequence that `lead` starts and the smallest code point it may encode;
// 0 for a byte that cannot start a sequence.
int sequenceLength(unsigned char lead, std::uint32_t& minimum, std::uint32_t& value) {
  if (lead < 0x80) {
    value = lead;
    minimum = 0;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    value = lead & 0x1F;
    minimum = 0x80;
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    value = lead & 0x0F;
    minimum = 0x800;
    return 3;
  }
  if ((lead & 0xF8) == 0xF0) {
    value = lead & 0x07;
    minimum = 0x10000;
    return 4;
  }
  return 0;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint32_t minimum = 0;
    std::uint32_t value = 0;
    const int length = sequenceLength(static_cast<unsigned char>(bytes[i]), minimum, value);
    if (length == 0 || i + length > bytes.size()) return false;
    for (int k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[i + k]);
      if (!isContinuation(byte)) return false;
      value = (value << 6) | (byte & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace fzw
