#include "accounts/saved_logins_decoder.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "accounts/rot13.h"
#include "core/texts.h"

namespace fzw {

namespace {

using Json = nlohmann::json;

std::optional<int> intOf(std::int64_t number) {
  if (number >= INT_MIN && number <= INT_MAX) return static_cast<int>(number);
  return std::nullopt;
}

std::optional<int> intOf(std::uint64_t number) {
  if (number <= static_cast<std::uint64_t>(INT_MAX)) return static_cast<int>(number);
  return std::nullopt;
}

// Collects entries in first-seen order; a repeated name keeps its place and takes the later
// cookie, as a JSON object with repeated members does.
class EntryCollector {
 public:
  void add(std::string name, SavedLogins::Cookie cookie) {
    auto [found, added] = positions_.emplace(name, pairs_.size());
    if (added) {
      pairs_.emplace_back(std::move(name), std::move(cookie));
    } else {
      pairs_[found->second].second = std::move(cookie);
    }
  }
  std::vector<std::pair<std::string, SavedLogins::Cookie>> take() { return std::move(pairs_); }

 private:
  std::vector<std::pair<std::string, SavedLogins::Cookie>> pairs_;
  std::unordered_map<std::string, std::size_t> positions_;
};

// What one pass over the text found, in the shapes the file can have.
struct UsersShape {
  bool topIsArray = false;
  std::size_t topElements = 0;
  bool allTopElementsText = true;
  EntryCollector topNames;  // the top-level texts, while they may still be a bare list of names
  std::optional<int> version;
  std::optional<int> selected;
  enum class Third { Other, Object, Array } third = Third::Other;
  EntryCollector entries;  // of the third element, cookies as read (still ROT13-encoded)
};

// Reads a `.users` text in one pass, straight into its shape: depth 1 is the top-level array,
// depth 2 the inside of its third element; anything deeper is skipped. Parsing into an
// order-keeping JSON object instead would look every member up by a linear scan, which makes a
// file with many names cost quadratic time.
class UsersReader : public nlohmann::json_sax<Json> {
 public:
  explicit UsersReader(UsersShape& shape) : shape_(shape) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t value) override { return number(intOf(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(intOf(value)); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 1) {
      ++shape_.topElements;
      if (shape_.allTopElementsText) shape_.topNames.add(std::move(value), std::nullopt);
    } else if (depth_ == 2) {
      addToThird(std::move(value));
    }
    return true;
  }

  bool start_object(std::size_t) override { return container(UsersShape::Third::Object); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) shape_.topIsArray = true;
    return container(UsersShape::Third::Array);
  }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (depth_ == 2) pendingName_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool inThird() const { return depth_ == 2 && thirdOpen_; }

  // A value at the top level that is not text: the file is no bare list of names.
  void notText() {
    shape_.allTopElementsText = false;
    shape_.topNames = EntryCollector();
  }

  bool number(std::optional<int> value) {
    if (depth_ == 1) {
      const std::size_t position = shape_.topElements++;
      notText();
      if (position == 0) shape_.version = value;
      if (position == 1) shape_.selected = value;
      return true;
    }
    return scalar();
  }

  bool scalar() {
    if (depth_ == 1) {
      ++shape_.topElements;
      notText();
      return true;
    }
    if (depth_ == 2) addToThird(std::nullopt);
    return true;
  }

  bool container(UsersShape::Third kind) {
    if (depth_ == 1) {
      const std::size_t position = shape_.topElements++;
      notText();
      if (position == 2) {
        shape_.third = kind;
        thirdOpen_ = true;
      }
    } else if (depth_ == 2) {
      addToThird(std::nullopt);
    }
    ++depth_;
    return true;
  }

  bool leave() {
    --depth_;
    if (depth_ == 1) thirdOpen_ = false;
    return true;
  }

  // A member of the third element: a name with its cookie (object), or a name (array, where only
  // texts count).
  void addToThird(SavedLogins::Cookie text) {
    if (!inThird()) return;
    if (shape_.third == UsersShape::Third::Object) {
      shape_.entries.add(std::move(pendingName_), std::move(text));
    } else if (text) {
      shape_.entries.add(std::move(*text), std::nullopt);
    }
  }

  UsersShape& shape_;
  std::size_t depth_ = 0;
  bool thirdOpen_ = false;
  std::string pendingName_;
};

SavedLogins recordOf(std::vector<std::pair<std::string, SavedLogins::Cookie>> pairs) {
  SavedLogins record;
  record.pairs = std::move(pairs);
  return record;
}

}  // namespace

SavedLogins SavedLoginsDecoder::decode(std::string_view text, std::ostream& notes) {
  UsersShape shape;
  UsersReader reader(shape);
  if (!Json::sax_parse(text, &reader)) return SavedLogins{};
  if (!shape.topIsArray) return SavedLogins{};
  if (shape.allTopElementsText) return recordOf(shape.topNames.take());
  if (shape.topElements != 3 || !shape.version || shape.third == UsersShape::Third::Other) {
    return SavedLogins{};
  }
  const int version = *shape.version;
  const int selected = shape.selected.value_or(-1);
  SavedLogins record = recordOf(shape.entries.take());
  if (version < SavedLogins::STRUCT_VERSION) {
    notes << texts::LOG_UpgradingCredentials << version << " to " << SavedLogins::STRUCT_VERSION
          << std::endl;
    for (auto& entry : record.pairs) entry.second.reset();
  } else {
    record.version = version;
    for (auto& entry : record.pairs) {
      if (entry.second) entry.second = rot13(*entry.second);
    }
  }
  record.selected = selected;
  return record;
}

}  // namespace fzw
