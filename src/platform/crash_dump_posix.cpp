#include "platform/crash_dump.h"

namespace fzw::platform {

// A crash on these systems leaves a core file where the system is set up for one.
bool installCrashDumpWriter(const std::filesystem::path&) {
  return false;
}

}  // namespace fzw::platform
