#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fzw {

// The record of remembered accounts: names in insertion order, each with a cookie or null, and
// the selected position (-1 for none).
struct SavedLogins {
  static constexpr int STRUCT_VERSION = 3;
  using Cookie = std::optional<std::string>;

  int version = STRUCT_VERSION;
  int selected = -1;
  std::vector<std::pair<std::string, Cookie>> pairs;

  bool contains(const std::string& name) const;
  Cookie cookieOf(const std::string& name) const;
  void assign(const std::string& name, Cookie cookie);
  void remove(const std::string& name);
  void select(const std::string& name);
};

}  // namespace fzw
