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
  // By full path only: a bare name would go through the system's library search, which may
  // reach folders that others can write to (the working folder, PATH). On Windows the packaged
  // resources' folder is the executable's own.
  if (settings.packaged) return settings.packagedResourceDir / kLibraryFile;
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
