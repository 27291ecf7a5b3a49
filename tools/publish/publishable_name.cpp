/*
 * Decides whether a game file name can be published and returns the reason when it cannot. The
 * whole name is checked for being relative and valid UTF-8, then it is cut at each slash and the
 * components are judged one by one, with extra rules for the first component and for Windows. The
 * first rule broken ends the check.
 */
#include "publishable_name.h"

#include <array>
#include <cstddef>

namespace fzw::publish {

namespace {

// Names the launcher keeps for itself in the game folder; a published file must not replace them.
constexpr std::array<const char*, 4> kLauncherOwnNames = {".users", ".temp", ".use_32bit",
                                                          "logs_launcher"};

// Length of the UTF-8 sequence starting at `text[at]`, or 0 when it is not valid UTF-8.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  unsigned int codePoint;
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) {
    length = 2, codePoint = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, codePoint = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: for c3 a9, 0x03 shifted by six plus 0x29 gives 0xe9.
    codePoint = (codePoint << 6) | (byte(at + i) & 0x3f);
  }
  // Indexed by length, the least code point that needs that many bytes. The bytes c0 af decode to
  // 0x2f, below 0x80, so they are refused as overlong.
  static const unsigned int kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || codePoint > 0x10ffff) return 0;  // overlong or too large
  if (codePoint >= 0xd800 && codePoint <= 0xdfff) return 0;             // surrogate halves
  return length;
}

bool isValidUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::optional<std::string> whyNotComponent(const std::string& component, bool reachesWindows) {
  if (component.empty() || component == "." || component == "..") {
    return "it has an empty, \".\" or \"..\" component";
  }
  for (char c : component) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would
    // pass for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "it holds a control character";
    if (reachesWindows && (c == '\\' || c == ':')) {
      return std::string("it holds '") + c +
             "', which Windows reads as a path or drive separator, so the file could land outside "
             "the game folder";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> whyNotPublishable(const std::string& name, bool reachesWindows) {
  if (name.empty() || name.front() == '/') return std::string("it is not a relative name");
  if (!isValidUtf8(name)) return std::string("it is not valid UTF-8");
  std::size_t start = 0;
  // The bound includes name.size() so that a trailing slash is caught: for "a/" the second round
  // starts at 2 and finds an empty component. For "a" the next start is 2, past the size of 1, and
  // the loop ends.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(start, end - start);
    // Only the first component is compared, and as a whole: ".temp/x" is refused, "data/.temp" is
    // not.
    if (start == 0) {
      for (const char* own : kLauncherOwnNames) {
        if (component == own) return "the launcher keeps \"" + component + "\" for itself";
      }
    }
    if (auto why = whyNotComponent(component, reachesWindows)) return why;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace fzw::publish
