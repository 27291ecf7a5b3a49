#pragma once

#include <string>
#include <string_view>

#include "accounts/saved_logins.h"

namespace fzw {

// Writes a record as the JSON text of the `.users` file, byte for byte as other launchers write
// it: [version, selected, {"name": "ROT13 cookie" or null, ...}] with ", " and ": " as
// separators and pure ASCII output.
class SavedLoginsEncoder {
 public:
  static std::string encode(const SavedLogins& record);

  // A JSON string (quotes included) of UTF-8 text: \" \\ \b \f \n \r \t, every other character
  // outside U+0020..U+007E as \u with four lower-case hex digits (characters above U+FFFF as
  // a surrogate pair), the solidus unescaped. Bytes that are not UTF-8 become U+FFFD.
  static std::string quote(std::string_view utf8);
};

}  // namespace fzw
