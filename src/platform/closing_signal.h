#pragma once

#include <chrono>

namespace fzw::platform {

// The process's closing as the platform layer sees it: raised by ProcessClosing (core) when the
// window closes, so that a wait down here (a file held by a scanner) can end early without this
// layer knowing the launcher above it.
class ClosingSignal {
 public:
  static void raise();
  static bool raised();
  // Waits for `duration`, or less when the signal is raised meanwhile; true when it is raised.
  static bool waitFor(std::chrono::milliseconds duration);

  // Tests only: the signal is lowered again.
  static void resetForTesting();
};

}  // namespace fzw::platform
