#include <QMessageBox>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "accounts/saved_logins_store.h"
#include "app/run_launcher.h"
#include "app/single_instance.h"
#include "core/log.h"
#include "core/process_closing.h"
#include "core/settings.h"
#include "core/texts.h"
#include "gui/launcher_application.h"
#include "gui/launcher_frame.h"
#include "gui/system_proxy_lookup.h"
#include "gui/toolkit_environment.h"
#include "net/openssl_start.h"
#include "patcher/patcher.h"
#include "platform/crash_dump.h"
#include "platform/library_search.h"
#include "platform/platform.h"
#include "updater/exit_cleanup.h"
#include "updater/self_update.h"

namespace {

// How long a second start waits for an answer from the launcher already running, and then for
// that launcher to end should it be just closing.
constexpr std::chrono::seconds kHolderAnswerLimit{5};
constexpr std::chrono::seconds kHolderEndPatience{5};
// After the window has closed, the workers of a patch run get this long to finish the renames
// of files whose new content is complete; their transfers have been cut short already.
constexpr std::chrono::milliseconds kWorkerWindUp{2000};

// Opens the per-run log file on Windows, where a failure is shown in a message box; elsewhere
// WARNING and above go to standard error.
bool openLog() {
  if constexpr (!fzw::platform::kIsWindows) return true;
  return fzw::startFileLog(fzw::settings().PatcherBaseDir / "logs_launcher",
                           fzw::platform::processId());
}

// A later start for a game folder that a launcher already serves: that launcher's window comes
// to the front, or the player is told it runs. Either way nothing is patched here.
// Returns false when this start is to run after all: the launcher it met was just ending.
bool handedOverToRunningLauncher(fzw::SingleInstance& instance) {
  if (instance.askHolderToShowItself(kHolderAnswerLimit)) return true;
  if (instance.claim(kHolderEndPatience)) return false;
  QMessageBox::information(nullptr, QString::fromUtf8(fzw::texts::GUI_WindowTitle),
                           QString::fromUtf8(fzw::texts::GUI_AlreadyRunning));
  return true;
}

void bringToFront(QWidget& window) {
  // While the game runs the window stays hidden; the launcher shows it again afterwards.
  if (window.isHidden()) return;
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.raise();
  window.activateWindow();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything loads a library by name: none comes from the working folder or PATH.
  const std::string librarySearchProblem = fzw::platform::restrictLibrarySearch();
  // On Windows OpenSSL's configuration folder is a path of the machine that built it, which any
  // local user may create on a player's drive: no configuration file is read. (Elsewhere it is
  // the system's own folder, which only the administrator writes.)
  const bool openSslStarted = !fzw::platform::kIsWindows || fzw::startOpenSslWithoutConfiguration();
  fzw::installSettings(fzw::computeSettings(fzw::SettingsInputs::fromProcess()));
  // Windows loads the update library at program start; a failure is reported once the log runs.
  if constexpr (fzw::platform::kIsWindows) fzw::loadUpdateLibraryAtStart();
  if (!openLog()) return 1;
  // A native crash leaves a minidump beside crash.txt (Windows only).
  fzw::platform::installCrashDumpWriter(fzw::gameFolder());
  fzw::getLogger().info(fzw::texts::LOG_Starting + fzw::settings().Version);
  if (!librarySearchProblem.empty()) {
    fzw::getLogger().warning("Library search not restricted: " + librarySearchProblem);
  }
  if (!openSslStarted) fzw::getLogger().warning("OpenSSL could not be initialised at start");

  int status;
  {
    // Turns on high-DPI scaling, fits the window's scale to the screen, and routes failures
    // escaping the window's handlers to its hook. Made before the launcher thread starts: it
    // may write the environment, and a second start is to be told apart first.
    const std::unique_ptr<fzw::LauncherApplication> app =
        fzw::LauncherApplication::create(argc, argv);
    // Every request of the launcher goes through the proxy the system's settings name.
    fzw::SystemProxyLookup::install();
    fzw::SingleInstance instance(fzw::settings().PatcherBaseDir);
    if (!instance.claim() && handedOverToRunningLauncher(instance)) return 0;

    // The queues outlive main: the launcher thread is never joined and may still use them.
    auto* guiToLauncher = new fzw::GuiToLauncherQueue();
    auto* launcherToGui = new fzw::LauncherToGuiQueue();
    fzw::LauncherFrame frame(QString::fromUtf8(fzw::texts::GUI_WindowTitle), *launcherToGui,
                             *guiToLauncher);
    // The window exists, so the toolkit has read what the application object set in the
    // environment for it; put back before other threads start, so that the game engine
    // inherits the player's environment.
    fzw::ToolkitEnvironment::restore();

    // Prints whether the credential store interface is available.
    fzw::init_saved_logins_store();
    std::thread launcherThread([guiToLauncher, launcherToGui] {
      fzw::platform::setCurrentThreadName("Launcher-Thread");
      fzw::run_launcher(*guiToLauncher, *launcherToGui);
    });
    launcherThread.detach();

    // Closing is final from the moment the window starts to go: the launcher thread starts
    // nothing new and the patch run's transfers are cut short.
    QObject::connect(&frame, &fzw::LauncherFrame::closing, [&instance] {
      fzw::ProcessClosing::begin();
      instance.stopListening();
    });
    instance.listen([&frame] { bringToFront(frame); });
    if constexpr (fzw::platform::kIsWindows) fzw::startSelfUpdate(*launcherToGui);
    status = app->exec();
    fzw::ProcessClosing::begin();
    // A file whose new content is complete is renamed into place before the process ends; the
    // launcher thread itself is abandoned wherever it waits.
    fzw::waitForPatchWorkers(kWorkerWindUp);
    instance.release();
  }
  // std::_Exit skips std::atexit, so the update library's cleanup runs here.
  if constexpr (fzw::platform::kIsWindows) fzw::runExitCleanups();
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
