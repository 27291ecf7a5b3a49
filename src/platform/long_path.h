#pragma once

#include <filesystem>
#include <string>

namespace fzw::platform {

// Windows refuses paths of MAX_PATH (260) characters and more in its file calls, and folders
// of more than 248 (room for an 8.3 name), unless the path takes the long form "\\?\C:\..."
// ("\\?\UNC\server\share\..." for a network path) or the system has long paths switched on.
// Longer than this, a full path is handed over in the long form.
inline constexpr std::size_t kClassicPathLimit = 247;

// `fullPath` as Windows' file calls take it: in the long form when it is longer than the
// classic limit, else as it is. The long form is taken literally by the system, so it gets
// backslashes only, no repeated separators and no "." or ".." parts. A path that has the
// long form (or a device path "\\.\") already, or is not a full path (no drive letter and
// root, not a network path), is given back as it is. Text only: it works the same on any
// system, so it is tested everywhere.
std::wstring longFormPath(const std::wstring& fullPath);

// `path` made full against the working directory (on Windows) and put in the form above, for
// the "W" file calls: every file call of the launcher goes through it.
std::wstring fileCallPath(const std::filesystem::path& path);

}  // namespace fzw::platform
