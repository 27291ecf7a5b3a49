#pragma once

#include <filesystem>

namespace fzw::platform {

// True when `path` names the same place from any working directory. On Windows that includes
// network paths ("\\server\share\..." or "//server/share/...") and "\\?\" paths, which the GNU
// C++ library does not take for absolute paths.
bool isAbsolutePath(const std::filesystem::path& path);

// `path` made absolute against `base` and normalised lexically; an absolute `path` stands on
// its own. A network path keeps its two leading separators.
std::filesystem::path resolveAgainst(const std::filesystem::path& base,
                                     const std::filesystem::path& path);

}  // namespace fzw::platform
