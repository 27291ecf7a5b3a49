#pragma once

#include <functional>

namespace fzw {

// Work that must run as the process ends normally, such as the update library's cleanup.
// Registered work runs once, newest first, from `runExitCleanups`: `main` calls it before it ends
// the process with std::_Exit (which skips std::atexit handlers), and std::atexit calls it when
// the process ends through std::exit instead.
void registerExitCleanup(std::function<void()> cleanup);

// Runs every registered cleanup that has not run yet. Safe to call more than once.
void runExitCleanups();

}  // namespace fzw
