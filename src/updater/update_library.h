#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/settings.h"
#include "updater/win_sparkle_api.h"

namespace fzw {

// The update library as the launcher found it at program start: its functions, or why it could
// not be used.
struct UpdateLibrary {
  std::optional<WinSparkleApi> functions;
  std::string problem;
};

// Where WinSparkle.dll is loaded from, always as an absolute path so that no search path is
// consulted. Packaged: beside the executable. Otherwise `PatcherBaseDir`/WinSparkle.dll, made
// absolute against `workingDirectory`.
std::filesystem::path updateLibraryLocation(const Settings& settings,
                                            const std::filesystem::path& workingDirectory);

// Loads the library at `location` and looks up its functions. Never throws: a library that is
// missing, cannot be loaded or lacks a function comes back with only `problem` set.
UpdateLibrary loadUpdateLibrary(const std::filesystem::path& location);

}  // namespace fzw
