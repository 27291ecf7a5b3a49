#include "accounts/saved_logins_store.h"

#include <mutex>

namespace fzw {

// In-memory stand-in until the file and the credential store are wired in.
namespace {
std::mutex storeMutex;
SavedLogins& record() {
  static SavedLogins r;
  return r;
}
}  // namespace

SavedLogins get_saved_logins() {
  std::lock_guard<std::mutex> lock(storeMutex);
  return record();
}

std::optional<std::string> get_cookie_for_login(const std::string& username) {
  std::lock_guard<std::mutex> lock(storeMutex);
  return record().cookieOf(username);
}

bool save_login(const std::string& username, const std::string& cookie) {
  std::lock_guard<std::mutex> lock(storeMutex);
  record().assign(username, cookie);
  return true;
}

bool remove_login(const std::string& username) {
  std::lock_guard<std::mutex> lock(storeMutex);
  record().remove(username);
  return true;
}

void select_login(const std::string& username) {
  std::lock_guard<std::mutex> lock(storeMutex);
  record().select(username);
}

}  // namespace fzw
