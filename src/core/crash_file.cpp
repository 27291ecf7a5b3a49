#include "core/crash_file.h"

#include <ctime>
#include <fstream>

#include "core/log.h"
#include "core/settings.h"
#include "platform/file_system.h"

namespace fzw {

void writeCrashFile(const std::string& report) {
  writeCrashFile(gameFolder(), report);
}

void writeCrashFile(const std::filesystem::path& folder, const std::string& report) {
  // The game folder may lie deeper than the C runtime's paths reach on Windows.
  std::ofstream out(platform::fileStreamPath(folder / "crash.txt"),
                    std::ios::trunc | std::ios::binary);
  if (!out) return;
  const std::tm local = localTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  out << "Fizzwick Launcher " << settings().Version << " crashed at " << stamp << "\n"
      << report << "\n";
}

}  // namespace fzw
