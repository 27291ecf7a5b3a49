/*
 * Copies the process environment into a map, lets callers change the copy, and turns it back into
 * "NAME=value" strings.
 */
#include "environment.h"

extern char** environ;

namespace fzw::e2e {

Environment Environment::inherited() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    // Entries without a name are skipped. The split is at the first equals sign, so "A=b=c" gives
    // name "A" and value "b=c".
    if (equals == std::string::npos || equals == 0) continue;
    environment.values_[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return environment;
}

Environment& Environment::set(const std::string& name, const std::string& value) {
  values_[name] = value;
  return *this;
}

Environment& Environment::unset(const std::string& name) {
  values_.erase(name);
  return *this;
}

// The pointer refers into the map and is valid until that variable is unset.
const std::string* Environment::find(const std::string& name) const {
  auto found = values_.find(name);
  return found == values_.end() ? nullptr : &found->second;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> result;
  result.reserve(values_.size());
  for (const auto& [name, value] : values_) result.push_back(name + "=" + value);
  return result;
}

}  // namespace fzw::e2e
