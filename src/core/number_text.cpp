/*
 * Formats doubles with std::to_chars, which ignores locales, into a local buffer that a shared
 * helper turns into a string.
 */
#include "core/number_text.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace fzw {

namespace {

// Enough for any double in fixed notation with the places asked for here.
using NumberBuffer = std::array<char, 400>;

// to_chars writes no terminating zero, so the length comes from its end pointer.
std::string finished(const NumberBuffer& buffer, const std::to_chars_result& written) {
  if (written.ec != std::errc()) throw std::length_error("a number too long to write");
  return std::string(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
}

}  // namespace

// May choose the exponent form where that is shorter: 1e30 gives "1e+30".
std::string numberText(double value) {
  NumberBuffer buffer;
  return finished(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value));
}

// Keeps trailing zeros: 2 with two places gives "2.00".
std::string numberText(double value, int decimals) {
  NumberBuffer buffer;
  return finished(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                        std::chars_format::fixed, decimals));
}

}  // namespace fzw
