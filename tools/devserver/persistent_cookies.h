#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace fzw::devserver {

// The login cookies handed out by persistent logins, which a later cookie login accepts. Only a
// digest of each cookie is kept, in memory and, when a file is named, in that file (mode 0600),
// so remembered accounts keep working across restarts of the server. Safe from any thread.
class PersistentCookies {
 public:
  explicit PersistentCookies(std::optional<std::filesystem::path> file = std::nullopt);

  void remember(const std::string& cookie, const std::string& username);
  std::optional<std::string> usernameFor(const std::string& cookie) const;

 private:
  void load();
  void save() const;

  std::optional<std::filesystem::path> file_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> usernameByDigest_;
};

}  // namespace fzw::devserver
