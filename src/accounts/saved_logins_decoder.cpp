#include "accounts/saved_logins_decoder.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "accounts/rot13.h"

namespace fzw {

namespace {

using Json = nlohmann::ordered_json;

std::optional<int> intOf(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(INT_MAX)) return static_cast<int>(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= INT_MIN && number <= INT_MAX) return static_cast<int>(number);
  }
  return std::nullopt;
}

bool isListOfNames(const Json& value) {
  if (!value.is_array()) return false;
  for (const Json& element : value) {
    if (!element.is_string()) return false;
  }
  return true;
}

// Collects entries in first-seen order; a repeated name keeps its place and takes the later
// cookie, as a JSON object with repeated members does.
class EntryCollector {
 public:
  void add(const std::string& name, SavedLogins::Cookie cookie) {
    auto [found, added] = positions_.emplace(name, record_.pairs.size());
    if (added) {
      record_.pairs.emplace_back(name, std::move(cookie));
    } else {
      record_.pairs[found->second].second = std::move(cookie);
    }
  }
  SavedLogins take() { return std::move(record_); }

 private:
  SavedLogins record_;
  std::unordered_map<std::string, std::size_t> positions_;
};

SavedLogins namesOnly(const Json& list) {
  EntryCollector collector;
  for (const Json& element : list) {
    if (element.is_string()) collector.add(element.get<std::string>(), std::nullopt);
  }
  return collector.take();
}

SavedLogins entriesOf(const Json& third, bool keepCookies) {
  if (third.is_array()) return namesOnly(third);
  EntryCollector collector;
  for (const auto& [name, value] : third.items()) {
    SavedLogins::Cookie cookie;
    if (keepCookies && value.is_string()) cookie = rot13(value.get<std::string>());
    collector.add(name, std::move(cookie));
  }
  return collector.take();
}

}  // namespace

SavedLogins SavedLoginsDecoder::decode(std::string_view text, std::ostream& notes) {
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return SavedLogins{};
  if (isListOfNames(value)) return namesOnly(value);
  if (!value.is_array() || value.size() != 3) return SavedLogins{};
  const std::optional<int> version = intOf(value[0]);
  const Json& third = value[2];
  if (!version || !(third.is_object() || third.is_array())) return SavedLogins{};
  const int selected = intOf(value[1]).value_or(-1);

  if (*version < SavedLogins::STRUCT_VERSION) {
    notes << "Upgrading credentials store from " << *version << " to "
          << SavedLogins::STRUCT_VERSION << std::endl;
    SavedLogins record = entriesOf(third, /*keepCookies=*/false);
    record.selected = selected;
    return record;
  }
  SavedLogins record = entriesOf(third, /*keepCookies=*/true);
  record.version = *version;
  record.selected = selected;
  return record;
}

}  // namespace fzw
