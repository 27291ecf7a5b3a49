#pragma once

#include <QString>
#include <stdexcept>

namespace fzw {

// A folder that only the current user can reach, for the launcher's lock file and local socket.
// Elsewhere than Windows: XDG_RUNTIME_DIR where it is private, else "fizzwick-launcher-<uid>" in
// the temporary folder, made with mode 0700. A folder that is a link, belongs to someone else or
// lets others in is refused: another user could then take the lock first or talk to the socket.
// On Windows: the user's own temporary folder.
class PrivateRuntimeFolder {
 public:
  class Refused : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The folder's path, created when missing. Throws Refused when no private folder can be had.
  static QString locate();
};

}  // namespace fzw
