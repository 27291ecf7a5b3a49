#pragma once

#include <string>

namespace fzw {

// What the go button posts: the account box's text, the password box's text (the remembered
// cookie when a saved account was picked) and whether Remember Me is ticked.
struct Credentials {
  std::string username;
  std::string password;
  bool rememberMe = false;

  bool operator==(const Credentials& o) const {
    return username == o.username && password == o.password && rememberMe == o.rememberMe;
  }
};

}  // namespace fzw
