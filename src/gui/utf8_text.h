#pragma once

#include <string_view>

namespace fzw {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence at the end.
bool isValidUtf8(std::string_view bytes);

}  // namespace fzw
