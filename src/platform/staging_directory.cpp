/*
 * Decides whether downloads need a staging folder of their own by reducing two paths to their
 * drive texts and comparing these exactly. The filesystem is not consulted, so the answer depends
 * on the arguments alone.
 */
#include "platform/staging_directory.h"

namespace fzw::platform {

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "\\server\share" (either separator): the drive runs up to the separator after the share.
std::string networkDrive(const std::string& path) {
  // A third separator rules out a share, and so does a path too short to hold a server name.
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) {
    return {};
  }
  const std::size_t serverEnd = path.find_first_of("\\/", 2);
  if (serverEnd == std::string::npos || serverEnd + 1 >= path.size() ||
      isSeparator(path[serverEnd + 1])) {
    return {};
  }
  const std::size_t shareEnd = path.find_first_of("\\/", serverEnd + 1);
  // Without a separator after the share, shareEnd is npos and the whole path is the drive:
  // "\\srv\data" comes back unchanged, and "\\srv\data\x" gives "\\srv\data".
  return path.substr(0, shareEnd);
}

}  // namespace

std::string windowsDrive(const std::string& path) {
  if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') return path.substr(0, 2);
  return networkDrive(path);
}

std::optional<std::filesystem::path> stagingDirectoryFor(bool onWindows,
                                                         const std::string& patcherBaseDir,
                                                         const std::string& systemTempDir) {
  if (!onWindows) return std::nullopt;
  // Two paths without a drive both give "" and so count as matching.
  if (windowsDrive(patcherBaseDir) == windowsDrive(systemTempDir)) return std::nullopt;
  return std::filesystem::path(".temp");
}

}  // namespace fzw::platform
