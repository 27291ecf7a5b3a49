#pragma once

#include <iostream>
#include <string_view>

#include "accounts/saved_logins.h"

namespace fzw {

// Reads the JSON text of a `.users` file into a record. Every input gives a usable record:
//  - [version >= 3, selected, {"name": "ROT13 cookie" or null, ...}] as written today; a
//    version above 3 is kept, so that it is written back unchanged;
//  - [version < 3, selected, {...} or ["name", ...]]: names and selection only, cookies
//    dropped, upgraded to version 3 with a note on `notes`;
//  - ["name", ...]: a bare list of names, nothing selected;
//  - anything else (not one JSON value, another shape): an empty record. Within a known shape a
//    cookie that is not a string counts as null, a name that is not a string is skipped and a
//    selection that is not an integer means none.
class SavedLoginsDecoder {
 public:
  static SavedLogins decode(std::string_view text, std::ostream& notes = std::cout);
};

}  // namespace fzw
