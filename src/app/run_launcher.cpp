/*
 * Runs the launcher's state machine on its own thread and reports a failure that escapes it,
 * ending with a message to the window.
 */
#include "app/run_launcher.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "core/crash_file.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/texts.h"
#include "launcher/fzw_launcher.h"

namespace fzw {

void reportCrash(const std::exception_ptr& failure, LauncherToGuiQueue& launcherToGui) {
  const std::string trace = describeFailure(failure);
  // Written and flushed first, so the trace is already out if a later reporting step fails.
  std::fprintf(stderr, "%s\n", trace.c_str());
  std::fflush(stderr);
  getLogger().exception(texts::LOG_CrashEncountered, failure);
  writeCrashFile(trace);
  launcherToGui.put(
      LauncherMessage::with(LAUNCHER_ERROR, {std::string(texts::ERR_UnknownTraceback), true}));
}

void run_launcher(GuiToLauncherQueue& guiToLauncher, LauncherToGuiQueue& launcherToGui) {
  try {
    // Constructed inside the try block, because an exception leaving a thread's function would
    // terminate the process.
    FZWLauncher launcher(guiToLauncher, launcherToGui);
    launcher.start();
  } catch (...) {
    reportCrash(std::current_exception(), launcherToGui);
  }
}

}  // namespace fzw
