#include "updater/exit_cleanup.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace fzw {

namespace {

struct PendingCleanups {
  std::mutex mutex;
  std::vector<std::function<void()>> work;
  bool hookedIntoExit = false;
};

PendingCleanups& pending() {
  // Never destroyed: std::atexit may run the cleanups after static objects are gone.
  static PendingCleanups* state = new PendingCleanups();
  return *state;
}

void runAtExit() {
  runExitCleanups();
}

}  // namespace

void registerExitCleanup(std::function<void()> cleanup) {
  PendingCleanups& state = pending();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.work.push_back(std::move(cleanup));
  if (!state.hookedIntoExit) {
    state.hookedIntoExit = std::atexit(runAtExit) == 0;
  }
}

void runExitCleanups() {
  std::vector<std::function<void()>> work;
  {
    PendingCleanups& state = pending();
    std::lock_guard<std::mutex> lock(state.mutex);
    work.swap(state.work);
  }
  // Outside the lock, so that a cleanup may register further work without deadlocking.
  for (auto it = work.rbegin(); it != work.rend(); ++it) (*it)();
}

}  // namespace fzw
