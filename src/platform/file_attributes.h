#pragma once

#include <filesystem>

namespace fzw::platform {

// Gives `path` the hidden file attribute. Only Windows has one; elsewhere nothing happens and
// the result is false. Returns whether the attribute was set.
bool setHiddenAttribute(const std::filesystem::path& path);

}  // namespace fzw::platform
