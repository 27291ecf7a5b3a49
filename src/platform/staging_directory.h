#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fzw::platform {

// The drive part of a Windows path, as text: "C:" for "C:\games" or "C:games",
// "\\server\share" for a network path, and "" for a path without one. The text is taken as
// written, so "c:" and "C:" are different drives.
std::string windowsDrive(const std::string& path);

// Where a patch run stages its downloads when the system's temporary directory is on another
// drive than the game folder: ".temp", relative to the working directory. Only Windows needs
// it (a rename cannot cross drives there); elsewhere, and when the drives match, there is none
// and the system's temporary directory is used.
std::optional<std::filesystem::path> stagingDirectoryFor(bool onWindows,
                                                         const std::string& patcherBaseDir,
                                                         const std::string& systemTempDir);

}  // namespace fzw::platform
