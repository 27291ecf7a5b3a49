#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "core/launcher_queues.h"

namespace fzw {

// The launcher thread's body: runs the state machine and turns any failure that escapes it into
// a crash report (standard error, the log, crash.txt, and an error box that closes the window).
void run_launcher(GuiToLauncherQueue& guiToLauncher, LauncherToGuiQueue& launcherToGui);

// Reports a failure that escaped the launcher thread or a handler of the window.
void reportCrash(const std::exception_ptr& failure, LauncherToGuiQueue& launcherToGui);

}  // namespace fzw
