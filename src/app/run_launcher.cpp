#include "app/run_launcher.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "core/log.h"
#include "core/settings.h"
#include "core/texts.h"
#include "launcher/fzw_launcher.h"

namespace fzw {

void writeCrashFile(const std::filesystem::path& folder, const std::string& report) {
  std::error_code ec;
  std::ofstream out(folder / "crash.txt", std::ios::trunc | std::ios::binary);
  if (!out) return;
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::tm local = localTime(now);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  out << "Fizzwick Launcher " << settings().Version << " crashed at " << stamp << "\n"
      << report << "\n";
}

void reportCrash(const std::exception_ptr& failure, LauncherToGuiQueue& launcherToGui) {
  const std::string trace = describeFailure(failure);
  std::fprintf(stderr, "%s\n", trace.c_str());
  std::fflush(stderr);
  getLogger().exception("A crash has been encountered", failure);
  writeCrashFile(gameFolder(), trace);
  launcherToGui.put(
      LauncherMessage::with(LAUNCHER_ERROR, {std::string(texts::ERR_UnknownTraceback), true}));
}

void run_launcher(GuiToLauncherQueue& guiToLauncher, LauncherToGuiQueue& launcherToGui) {
  try {
    FZWLauncher launcher(guiToLauncher, launcherToGui);
    launcher.start();
  } catch (...) {
    reportCrash(std::current_exception(), launcherToGui);
  }
}

}  // namespace fzw
