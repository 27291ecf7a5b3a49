#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"
#include "support/temp_dir.h"

namespace fzw::e2e {

// A session bus of its own with a real Secret Service on it: gnome-keyring, whose login keyring
// is created and unlocked with a password in the given home folder, as on a player's desktop.
// The bus starts no services by itself, so nothing else appears on it.
class SecretServiceSession {
 public:
  explicit SecretServiceSession(const std::filesystem::path& home);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  const std::string& address() const { return address_; }  // DBUS_SESSION_BUS_ADDRESS
  // The secret stored for an account under the launcher's service, as secret-tool reads it.
  std::optional<std::string> lookup(const std::string& account) const;

 private:
  Environment environment() const;

  test::TempDir folder_{"fzw-e2e-bus-"};
  std::filesystem::path home_;
  std::string address_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> keyring_;
};

}  // namespace fzw::e2e
