#pragma once

#include "core/launcher_queues.h"

namespace fzw {

// One patch run: brings every game file of this platform up to date.
class Patcher {
 public:
  explicit Patcher(LauncherToGuiQueue& output);
  void run();
  // Releases the run's outside resources (its client and staging folder).
  void deleteRun();
};

// Blocks until the workers of every patch run in progress have finished their file updates.
// The process calls it before it ends, so that closing the window never tears a game file.
void waitForPatchWorkers();

}  // namespace fzw
