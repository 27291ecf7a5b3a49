#pragma once

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace fzw::test {

// gnome-keyring's Secret Service on this process's session bus (the test runs under
// dbus-run-session), with a login keyring in a fresh HOME, created and unlocked with a
// password. No display is left to the process, so an unlock prompt fails at once instead of
// waiting for someone to type.
class KeyringSession {
 public:
  KeyringSession();
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  // The store as `secret-tool` sees it, for the items QtKeychain keeps under service
  // "gloamburg"; independent of the code under test.
  std::optional<std::string> lookup(const std::string& user) const;
  void store(const std::string& user, const std::string& secret) const;
  // Locks the login keyring: reads, writes and deletes of its items then need a prompt.
  void lock() const;
  // Stops the daemon (SIGSTOP): it keeps its name on the bus, which queues the calls to it,
  // and none is answered until thaw() lets it go on.
  void freeze() const;
  void thaw() const;

 private:
  TempDir home_;
  long daemonPid_ = 0;
};

}  // namespace fzw::test
