#pragma once

#include <string>

namespace fzw {

// The UTF-8 text as the system's wide string: UTF-16 where wchar_t has 16 bits (Windows),
// UTF-32 elsewhere. A malformed sequence becomes U+FFFD.
std::wstring widenUtf8(const std::string& utf8);

}  // namespace fzw
