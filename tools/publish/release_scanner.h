#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "source_file.h"

namespace fzw::publish {

// Walks release folders. A release folder holds one folder per platform tag and/or the folder
// "all", whose files exist on every platform; nothing else. Refuses (PublishError) a missing
// folder, an unknown folder, a symbolic link, anything that is not a plain file or folder and a
// name that cannot be published.
class ReleaseScanner {
 public:
  static constexpr const char* kAllPlatforms = "all";

  explicit ReleaseScanner(std::vector<std::string> platforms);

  // Every file of every release, ordered by release, platform folder and name.
  std::vector<SourceFile> scan(const std::vector<std::filesystem::path>& releases) const;

 private:
  void scanRelease(std::size_t release, const std::filesystem::path& root,
                   std::vector<SourceFile>& files) const;
  void scanPlatformFolder(std::size_t release, const std::string& folderName,
                          const std::filesystem::path& folder,
                          std::vector<SourceFile>& files) const;
  SourceFile fileAt(std::size_t release, const std::string& folderName,
                    const std::filesystem::path& folder, const std::filesystem::path& path) const;
  bool isKnownFolder(const std::string& name) const;
  bool reachesWindows(const std::string& folderName) const;

  std::vector<std::string> platforms_;
};

}  // namespace fzw::publish
