#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace fzw {

// One payload value of a message or one argument of a state request.
using Value = std::variant<std::monostate, bool, std::int64_t, std::string>;

// The value written as text the way the launcher's diagnostics show it:
// null as "None", booleans as "True"/"False", integers in decimal, text unchanged.
std::string valueToText(const Value& value);

}  // namespace fzw
