#include "accounts/saved_logins.h"

#include <algorithm>

namespace fzw {

bool SavedLogins::contains(const std::string& name) const {
  return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
}

SavedLogins::Cookie SavedLogins::cookieOf(const std::string& name) const {
  for (const auto& p : pairs) {
    if (p.first == name) return p.second;
  }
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
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                             [&](const auto& p) { return p.first == name; }),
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

}  // namespace fzw
