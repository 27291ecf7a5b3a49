#pragma once

#include <string>
#include <string_view>

namespace fzw {

// Rotates every ASCII letter 13 places within its alphabet and leaves every other byte alone,
// so UTF-8 text stays valid. The same call encodes and decodes.
std::string rot13(std::string_view text);

}  // namespace fzw
