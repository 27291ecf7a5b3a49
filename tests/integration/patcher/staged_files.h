#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fzw::test {

// Every temporary file of the patch run ("fzw-" names) below `directory`, however deep.
inline std::vector<std::string> fzwFilesIn(const std::filesystem::path& directory) {
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::recursive_directory_iterator(directory)) {
    if (item.path().filename().string().rfind("fzw-", 0) == 0) found.push_back(item.path());
  }
  return found;
}

}  // namespace fzw::test
