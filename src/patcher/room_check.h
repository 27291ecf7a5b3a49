#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "patcher/disk_reserve.h"

namespace fzw {

// Adds up what a run will write on each filesystem, at least, and compares it with the free
// space there less the reserve. Folders are grouped by filesystem, each folder looked at once,
// so that a game of many files in few folders costs few system calls.
class RoomCheck {
 public:
  // `firstFolder` is named in the verdict when its filesystem lacks room (the game folder).
  RoomCheck(const std::filesystem::path& firstFolder, DiskReserve reserve);

  // A file of about `bytes` will be written in `folder`.
  void add(const std::filesystem::path& folder, std::uint64_t bytes);
  // Throws NotEnoughRoom for the first filesystem where the writes do not fit. A filesystem
  // that cannot tell its free space is left to fail on its own.
  void verify() const;

 private:
  struct Filesystem {
    std::filesystem::path folder;
    std::uint64_t bytes = 0;
  };
  std::size_t filesystemOf(const std::filesystem::path& folder);

  DiskReserve reserve_;
  std::vector<Filesystem> filesystems_;
  std::map<std::string, std::size_t> folderToFilesystem_;
};

}  // namespace fzw
