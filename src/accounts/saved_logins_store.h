#pragma once

#include <optional>
#include <string>

#include "accounts/saved_logins.h"

// The process-wide store of remembered accounts: the `.users` file at UsernameStore and, where
// the system has one, the credential store (service "gloamburg"), which then holds the
// cookies. Every operation takes the store's one lock and may block: on the file, and on the
// credential store for up to a minute (an unlock prompt waits for the player).
namespace fzw {

SavedLogins get_saved_logins();
std::optional<std::string> get_cookie_for_login(const std::string& username);
bool save_login(const std::string& username, const std::string& cookie);
bool remove_login(const std::string& username);
void select_login(const std::string& username);

// Sets the store up and prints whether the credential store interface is available. Every
// operation does this on first use; calling it at start puts the line at the start of the
// output. Later calls do nothing.
void init_saved_logins_store();

// Where cookies go. UsersFile for the rest of the process once a probe found that no credential
// store exists. Unavailable while a store may exist but its last probe went unanswered: then
// cookies are neither saved nor looked up anywhere, until a later probe gets an answer; a saved
// account keeps its name in the file, without a cookie.
enum class CookieStorage { CredentialStore, UsersFile, Unavailable };
CookieStorage cookie_storage();

// Whether cookies go to the credential store now.
bool credential_store_in_use();

}  // namespace fzw
