#include "updater/update_library.h"

#include <exception>

#include "platform/path_resolution.h"
#include "updater/dynamic_library.h"

namespace fzw {

namespace {
constexpr const char* kLibraryFile = "WinSparkle.dll";
}  // namespace

std::filesystem::path updateLibraryLocation(const Settings& settings,
                                            const std::filesystem::path& workingDirectory) {
  if (settings.packaged) return std::filesystem::path(kLibraryFile);
  return platform::resolveAgainst(
      platform::resolveAgainst(workingDirectory, settings.PatcherBaseDir), kLibraryFile);
}

UpdateLibrary loadUpdateLibrary(const std::filesystem::path& location) {
  UpdateLibrary loaded;
  try {
    const DynamicLibrary library = DynamicLibrary::open(location);
    loaded.functions =
        resolveWinSparkleApi([&library](const char* name) { return library.symbol(name); });
  } catch (const std::exception& failure) {
    loaded.problem = failure.what();
  }
  return loaded;
}

}  // namespace fzw
