#include <cstdio>
#include <iostream>
#include <thread>

#include "accounts/saved_logins_store.h"
#include "app/run_launcher.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/texts.h"
#include "gui/launcher_application.h"
#include "gui/launcher_frame.h"
#include "gui/window_scale.h"
#include "patcher/patcher.h"
#include "platform/platform.h"
#include "updater/exit_cleanup.h"
#include "updater/self_update.h"

namespace {

// Opens the per-run log file on Windows; elsewhere WARNING and above go to standard error.
bool openLog() {
  if constexpr (!fzw::platform::kIsWindows) return true;
  try {
    fzw::installFileLog((fzw::settings().PatcherBaseDir / "logs_launcher").string(),
                        fzw::platform::processId());
    return true;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "Cannot start the launcher's log: %s\n", failure.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  fzw::installSettings(fzw::computeSettings(fzw::SettingsInputs::fromProcess()));
  // Windows loads the update library at program start; a failure is reported once the log runs.
  if constexpr (fzw::platform::kIsWindows) fzw::loadUpdateLibraryAtStart();
  if (!openLog()) return 1;
  fzw::getLogger().info("Starting v" + fzw::settings().Version);
  // Prints whether the credential store interface is available.
  fzw::init_saved_logins_store();

  // Probes the screen for the window's scale factor; before other threads, as it may set the
  // environment that the application object reads.
  fzw::WindowScale::fitToScreen(argc, argv);

  // The queues outlive main: the launcher thread is never joined and may still use them.
  auto* guiToLauncher = new fzw::GuiToLauncherQueue();
  auto* launcherToGui = new fzw::LauncherToGuiQueue();

  std::thread launcherThread([guiToLauncher, launcherToGui] {
    fzw::platform::setCurrentThreadName("Launcher-Thread");
    fzw::run_launcher(*guiToLauncher, *launcherToGui);
  });
  launcherThread.detach();

  int status;
  {
    // Turns on high-DPI scaling and routes failures escaping the window's handlers to its hook.
    fzw::LauncherApplication app(argc, argv);
    fzw::LauncherFrame frame(QString::fromUtf8(fzw::texts::GUI_WindowTitle), *launcherToGui,
                             *guiToLauncher);
    if constexpr (fzw::platform::kIsWindows) fzw::startSelfUpdate(*launcherToGui);
    status = app.exec();
  }
  // A patch run in progress finishes its file updates before the process ends; the launcher
  // thread itself is abandoned wherever it waits.
  fzw::waitForPatchWorkers();
  // std::_Exit skips std::atexit, so the update library's cleanup runs here.
  if constexpr (fzw::platform::kIsWindows) fzw::runExitCleanups();
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
