#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "accounts/credential_store.h"
#include "accounts/saved_logins_store_testing.h"
#include "accounts/users_file.h"
#include "accounts/xz_codec.h"
#include "core/settings.h"
#include "support/temp_dir.h"

namespace fzw::test {

// A store at process start with its `.users` file in a fresh folder, using the system's
// credential store as the launcher does.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    Settings changed = settings();
    changed.UsernameStore = usersFile();
    installSettings(changed);
    reset_saved_logins_store(systemCredentialStore(), std::chrono::seconds(5));
  }

  std::filesystem::path usersFile() const { return dir_ / ".users"; }
  SavedLogins storedRecord() const { return UsersFile::read(usersFile()); }
  std::string storedText() const { return decompress_lzma(readFile(usersFile())); }
  void writeStoredText(const std::string& json) const { writeFile(usersFile(), compress_xz(json)); }

  TempDir dir_;
};

// Cuts the process off from every session bus, before anything has connected to one: no
// address, no systemd user bus under XDG_RUNTIME_DIR, no X display to start a bus from.
inline void leaveNoSessionBus(const std::filesystem::path& emptyRuntimeDir) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", emptyRuntimeDir.c_str(), 1);
}

}  // namespace fzw::test
