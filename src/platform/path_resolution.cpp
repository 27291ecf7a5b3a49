/*
 * Tells whether a path stands on its own and, if not, joins it to a base. Both functions look for
 * two leading separators in the text itself, and only where network paths exist, before they rely
 * on std::filesystem.
 */
#include "platform/path_resolution.h"

namespace fzw::platform {

namespace {

bool isSeparator(std::filesystem::path::value_type c) {
  return c == '/' || c == '\\';
}

// "\\server\share\...", "//server/share/..." or "\\?\...": only Windows reads these as roots.
bool startsWithTwoSeparators(const std::filesystem::path& path) {
  const auto& text = path.native();
  return text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1]);
}

#if defined(_WIN32)
constexpr bool kNetworkPathsExist = true;
#else
constexpr bool kNetworkPathsExist = false;
#endif

}  // namespace

bool isAbsolutePath(const std::filesystem::path& path) {
  return path.is_absolute() || (kNetworkPathsExist && startsWithTwoSeparators(path));
}

std::filesystem::path resolveAgainst(const std::filesystem::path& base,
                                     const std::filesystem::path& path) {
  if (kNetworkPathsExist && startsWithTwoSeparators(path)) {
    // Normalising would merge the two leading separators into one.
    return path;
  }
  // A network base is not normalised either, so "." and ".." parts stay in the joined path.
  if (kNetworkPathsExist && startsWithTwoSeparators(base) && !path.has_root_name() &&
      !path.has_root_directory()) {
    std::filesystem::path joined = base;
    joined /= path;
    return joined;
  }
  // operator/ drops the base when `path` is absolute. "/games" with "a/../b" gives "/games/b".
  return (base / path).lexically_normal();
}

}  // namespace fzw::platform
