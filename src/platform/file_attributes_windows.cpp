/*
 * Adds the hidden bit to a path's existing attributes.
 */
#include "platform/file_attributes.h"
#include "platform/long_path.h"

#include <windows.h>

namespace fzw::platform {

bool setHiddenAttribute(const std::filesystem::path& path) {
  const DWORD current = GetFileAttributesW(fileCallPath(path).c_str());
  if (current == INVALID_FILE_ATTRIBUTES) return false;
  // SetFileAttributesW replaces the whole set, so the current bits are passed along.
  return SetFileAttributesW(fileCallPath(path).c_str(), current | FILE_ATTRIBUTE_HIDDEN) != 0;
}

}  // namespace fzw::platform
