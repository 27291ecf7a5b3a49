#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace fzw {

// The wait a Retry-After header asks for: a count of seconds, or an HTTP date taken against
// `now` (a date already past asks for no wait). None when the value is neither.
std::optional<std::chrono::seconds> parseRetryAfter(const std::string& value,
                                                    std::chrono::system_clock::time_point now);

}  // namespace fzw
