#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fzw {

// The patch manifest as read: its top-level members in document order, each with its value.
//
// Read in one pass over the text. Parsing the whole document into an order-keeping JSON object
// would look every member up by a linear scan, so a manifest of many entries would cost quadratic
// time before the first file is touched. Here the top-level names are kept in a hash table and
// each value is built as a plain JSON tree (sorted objects, the member order inside an entry does
// not matter to its reader).
//
// A name that appears twice keeps the place of its first appearance and takes its last value, as
// a parsed JSON object does; the same holds for names repeated inside a value.
class PatchManifest {
 public:
  using Entry = std::pair<std::string, nlohmann::json>;

  // Throws nlohmann::json::parse_error when the text is not exactly one JSON value.
  static PatchManifest parse(std::string_view text);

  // False when the document is JSON but not an object; it then has no entries.
  bool isObject() const { return isObject_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  friend class PatchManifestReader;

  bool isObject_ = false;
  std::vector<Entry> entries_;
};

}  // namespace fzw
