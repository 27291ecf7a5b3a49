#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fzw {

// The record of remembered accounts: names in insertion order, each with a cookie or null, and
// the selected position (-1 for none). The selection is a position, not a name: removing an
// entry or merging records never moves it, so it may end up naming another account or none.
struct SavedLogins {
  static constexpr int STRUCT_VERSION = 3;
  using Cookie = std::optional<std::string>;

  int version = STRUCT_VERSION;
  int selected = -1;
  std::vector<std::pair<std::string, Cookie>> pairs;

  bool contains(const std::string& name) const;
  Cookie cookieOf(const std::string& name) const;
  // A name already present keeps its position; a new name goes last.
  void assign(const std::string& name, Cookie cookie);
  void remove(const std::string& name);
  // Selects the name's position; nothing changes when the name is absent.
  void select(const std::string& name);

  // Lays `newer` over this record: every entry of `newer` takes over the cookie (null included)
  // of the same name here, keeping this record's order, and names this record lacks follow in
  // `newer`'s order. The selection becomes `newer`'s; the version stays.
  void layOver(const SavedLogins& newer);

  bool operator==(const SavedLogins& other) const;
  bool operator!=(const SavedLogins& other) const { return !(*this == other); }
};

}  // namespace fzw
