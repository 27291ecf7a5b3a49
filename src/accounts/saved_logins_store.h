#pragma once

#include <optional>
#include <string>

#include "accounts/saved_logins.h"

// The process-wide store of remembered accounts: the `.users` file at UsernameStore and, where
// the system has one, the credential store. Every operation takes the store's one lock.
namespace fzw {

SavedLogins get_saved_logins();
std::optional<std::string> get_cookie_for_login(const std::string& username);
bool save_login(const std::string& username, const std::string& cookie);
bool remove_login(const std::string& username);
void select_login(const std::string& username);

}  // namespace fzw
