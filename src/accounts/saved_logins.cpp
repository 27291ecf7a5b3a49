/*
 * Treats a vector of name and cookie pairs as an ordered map. The vector itself does not enforce
 * unique names: assign and layOver keep them unique by adding a name only when it is absent.
 */
#include "accounts/saved_logins.h"

#include <algorithm>
#include <unordered_map>

namespace fzw {

bool SavedLogins::contains(const std::string& name) const {
  return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
}

SavedLogins::Cookie SavedLogins::cookieOf(const std::string& name) const {
  for (const auto& p : pairs) {
    if (p.first == name) return p.second;
  }
  // An absent name and a name without a cookie give the same answer; contains tells them apart.
  return std::nullopt;
}

void SavedLogins::assign(const std::string& name, Cookie cookie) {
  for (auto& p : pairs) {
    if (p.first == name) {
      p.second = std::move(cookie);
      return;
    }
  }
  pairs.emplace_back(name, std::move(cookie));
}

void SavedLogins::remove(const std::string& name) {
  pairs.erase(
      std::remove_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; }),
      pairs.end());
}

void SavedLogins::select(const std::string& name) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].first == name) {
      selected = static_cast<int>(i);
      return;
    }
  }
}

void SavedLogins::layOver(const SavedLogins& newer) {
  // An index keeps merging linear: a damaged file may hold a great many names.
  std::unordered_map<std::string, std::size_t> positions;
  positions.reserve(pairs.size() + newer.pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) positions.emplace(pairs[i].first, i);
  for (const auto& entry : newer.pairs) {
    // One emplace both looks the name up and reserves its index. With two pairs present, a new
    // name gets index 2, the slot push_back fills next, so a later repeat in `newer` finds it.
    auto [found, added] = positions.emplace(entry.first, pairs.size());
    if (added) {
      pairs.push_back(entry);
    } else {
      pairs[found->second].second = entry.second;
    }
  }
  selected = newer.selected;
}

bool SavedLogins::operator==(const SavedLogins& other) const {
  return version == other.version && selected == other.selected && pairs == other.pairs;
}

}  // namespace fzw
