/*
 * Writes a Value as text through std::visit, with one overload per alternative; a null and the
 * string "None" come out alike.
 */
#include "core/value.h"

namespace fzw {

std::string valueToText(const Value& value) {
  struct Writer {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(Writer{}, value);
}

}  // namespace fzw
