#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace fzw::platform {

// Removes the files directly in `folder` whose names begin with `prefix` and that were last
// written at least `quietFor` ago: what a patch run that died left staged. A file that cannot
// be removed is left alone, and so is one that a program has open on Windows (a transfer of
// another launcher, a running program moved aside, a scanner). A folder that cannot be read
// is no failure.
void removeStagedLeftovers(const std::filesystem::path& folder, const std::string& prefix,
                           std::chrono::seconds quietFor);

}  // namespace fzw::platform
