#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fzw::platform {

// The longest working directory Windows keeps, long paths or not: MAX_PATH less the separator
// it adds at the end and the terminating zero. A program cannot be started from a deeper one.
inline constexpr std::size_t kWorkingDirectoryLimit = 258;

// Makes `folder` the process's working directory. On Windows a folder longer than the limit
// above is entered by its short name (8.3 names), when its volume keeps short names and that
// name fits. Returns why the folder could not be entered (UTF-8), or nothing when it was; the
// working directory stays as it was then.
std::optional<std::string> enterWorkingDirectory(const std::filesystem::path& folder);

// Why enterWorkingDirectory would fail for `folder` now (missing, not a folder, no search
// permission, too deep and no short name), in its words; nothing when it would succeed. The
// working directory belongs to the whole process, so this asks without entering the folder.
std::optional<std::string> workingDirectoryProblem(const std::filesystem::path& folder);

}  // namespace fzw::platform
