#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace fzw {

// How many run logs the log folder keeps: the newest ones, the one being started included.
inline constexpr std::size_t kKeptLogs = 30;

// Whether `name` is a run log's name as logFileName makes it ("%y%m%d_%H%M%S_<pid>.log").
bool isRunLogName(const std::string& name);

// Removes the oldest run logs in `directory` (by last write, then by name) until at most `keep`
// remain. Other files are never touched; a log that cannot be removed is left, and a folder
// that cannot be read is no failure.
void pruneRunLogs(const std::filesystem::path& directory, std::size_t keep);

}  // namespace fzw
