/*
 * Shifts letters by offset arithmetic: 'z' has offset 25, and (25 + 13) % 26 is 12, giving 'm'.
 */
#include "accounts/rot13.h"

namespace fzw {

namespace {
char rotate(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>('a' + (c - 'a' + 13) % 26);
  if (c >= 'A' && c <= 'Z') return static_cast<char>('A' + (c - 'A' + 13) % 26);
  return c;
}
}  // namespace

std::string rot13(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = rotate(c);
  return out;
}

}  // namespace fzw
