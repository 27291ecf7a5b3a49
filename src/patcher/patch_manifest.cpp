#include "patcher/patch_manifest.h"

#include <stdexcept>
#include <unordered_map>

namespace fzw {

using Json = nlohmann::json;

// Builds each top-level member's value as a tree of its own and files it under its name; depth 1
// is inside the top-level object.
class PatchManifestReader : public nlohmann::json_sax<Json> {
 public:
  explicit PatchManifestReader(PatchManifest& manifest) : manifest_(manifest) {}

  bool null() override { return place(Json()); }
  bool boolean(bool value) override { return place(Json(value)); }
  bool number_integer(number_integer_t value) override { return place(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return place(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return place(Json(value)); }
  bool string(string_t& value) override { return place(Json(std::move(value))); }
  bool binary(binary_t& value) override { return place(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) manifest_.isObject_ = true;
    return open(Json::object());
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    (depth_ == 1 ? entryName_ : pendingKey_) = std::move(name);
    return true;
  }

  // Throws the failure as nlohmann's own parse would, so callers see the same exception.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& failure) override {
    if (const auto* syntax = dynamic_cast<const Json::parse_error*>(&failure)) throw *syntax;
    if (const auto* range = dynamic_cast<const Json::out_of_range*>(&failure)) throw *range;
    throw std::runtime_error(failure.what());
  }

 private:
  bool insideEntry() const { return !open_.empty(); }
  // Only the members of a top-level object are kept; any other document is checked and dropped.
  bool atEntry() const { return depth_ == 1 && manifest_.isObject_; }

  // A scalar value: an entry of its own at depth 1, a member of the value being built below it.
  bool place(Json value) {
    if (atEntry()) {
      file(std::move(value));
    } else if (insideEntry()) {
      attach(std::move(value));
    }
    return true;
  }

  bool open(Json container) {
    if (atEntry()) {
      current_ = std::move(container);
      open_.push_back(&current_);
    } else if (insideEntry()) {
      open_.push_back(&attach(std::move(container)));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (!insideEntry()) return true;
    open_.pop_back();
    if (atEntry()) file(std::move(current_));
    return true;
  }

  // Adds a value to the innermost open container; the address of the added value stays valid
  // until that container ends, since nothing else is added to it in the meantime.
  Json& attach(Json value) {
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    Json& slot = parent[std::move(pendingKey_)];
    slot = std::move(value);
    return slot;
  }

  void file(Json value) {
    auto& entries = manifest_.entries_;
    const auto [found, added] = positions_.emplace(entryName_, entries.size());
    if (added) {
      entries.emplace_back(std::move(entryName_), std::move(value));
    } else {
      entries[found->second].second = std::move(value);
    }
  }

  PatchManifest& manifest_;
  std::size_t depth_ = 0;
  std::string entryName_;    // the top-level member being read
  std::string pendingKey_;   // the member being read inside its value
  Json current_;             // the top-level member's value being built
  std::vector<Json*> open_;  // its containers not yet ended, innermost last
  std::unordered_map<std::string, std::size_t> positions_;  // name -> place in entries_
};

PatchManifest PatchManifest::parse(std::string_view text) {
  PatchManifest manifest;
  PatchManifestReader reader(manifest);
  Json::sax_parse(text, &reader);
  return manifest;
}

}  // namespace fzw
