#pragma once

#include <filesystem>
#include <unordered_set>

namespace fzw {

// The folders that a run has already found or made, so that the files of one folder ask the
// filesystem about it once rather than once each: a big game's files share few folders, and
// each question is a system call per path component.
//
// Used on the thread that builds the run's files.
class KnownDirectories {
 public:
  bool contains(const std::filesystem::path& directory) const;
  void add(const std::filesystem::path& directory);

 private:
  std::unordered_set<std::filesystem::path::string_type> known_;
};

}  // namespace fzw
