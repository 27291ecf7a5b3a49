#pragma once

#include <filesystem>
#include <string>

namespace fzw {

// Writes a crash report to crash.txt in `folder` (the game folder by default): the error box
// tells the player the details are there. Failures to write are ignored.
void writeCrashFile(const std::string& report);
void writeCrashFile(const std::filesystem::path& folder, const std::string& report);

}  // namespace fzw
