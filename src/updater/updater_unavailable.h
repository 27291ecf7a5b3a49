#pragma once

#include <stdexcept>

namespace fzw {

// Self-update cannot run: the update library is missing or unusable, or what it needs to check
// update packages is. The launcher then goes on without self-update.
class UpdaterUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace fzw
