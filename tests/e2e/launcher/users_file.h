#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fzw::e2e {

// The saved-accounts file as the launcher left it, read independently of the launcher's own
// code: xz decompressed by the xz tool, the JSON read here, the cookies ROT13-decoded.
struct UsersFile {
  long long version = 0;
  long long selected = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> accounts;  // name, cookie

  static UsersFile read(const std::filesystem::path& file);
  const std::optional<std::string>* cookieOf(const std::string& name) const;
};

std::string rot13(const std::string& text);

}  // namespace fzw::e2e
