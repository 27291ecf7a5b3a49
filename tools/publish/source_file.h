#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fzw::publish {

// One file of one release folder.
struct SourceFile {
  std::size_t release = 0;     // position among the releases, oldest first
  std::string platformFolder;  // a platform tag, or ReleaseScanner::kAllPlatforms
  std::string name;            // path below the platform folder, "/" between components
  std::filesystem::path path;  // where the file lies
  std::uint64_t size = 0;
  std::string digest;  // SHA-1, filled in once the file has been read
};

}  // namespace fzw::publish
