/*
 * Leaves the path untouched and reports the attribute as not set.
 */
#include "platform/file_attributes.h"

namespace fzw::platform {

bool setHiddenAttribute(const std::filesystem::path&) {
  return false;
}

}  // namespace fzw::platform
