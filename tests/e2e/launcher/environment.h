#pragma once

#include <map>
#include <string>
#include <vector>

namespace fzw::e2e {

// The environment a child process is started with: a copy of this process's environment with
// the changes a test makes, so that no test changes the environment of the test process itself.
class Environment {
 public:
  static Environment inherited();

  Environment& set(const std::string& name, const std::string& value);
  Environment& unset(const std::string& name);
  const std::string* find(const std::string& name) const;

  // "NAME=value" entries, for execve.
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace fzw::e2e
