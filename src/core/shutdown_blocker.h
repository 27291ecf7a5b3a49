#pragma once

#include <string>
#include <vector>

namespace fzw {

// Work the launcher must not be ended in the middle of for a self-update: a patch run that
// writes game files, and the game engine, whose exit code the launcher still has to act on
// (exit 19 forgets the saved login). Each object marks one such piece of work while it lives;
// any thread may ask what is under way.
class ShutdownBlocker {
 public:
  explicit ShutdownBlocker(std::string what);
  ~ShutdownBlocker();
  ShutdownBlocker(const ShutdownBlocker&) = delete;
  ShutdownBlocker& operator=(const ShutdownBlocker&) = delete;

  // What is under way now, oldest first; empty when the launcher may be ended.
  static std::vector<std::string> active();

 private:
  unsigned long id_;
};

}  // namespace fzw
