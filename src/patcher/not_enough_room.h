#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fzw {

// The files a run must download or patch cannot fit on a filesystem it writes to, less the free
// space the run must leave there. Raised before the first transfer, so that nothing is
// half-written; the player frees space and tries again.
class NotEnoughRoom : public std::runtime_error {
 public:
  NotEnoughRoom(std::filesystem::path folder, std::uint64_t missingBytes)
      : std::runtime_error("Not enough free space on " + folder.u8string() + ": " +
                           std::to_string(missingBytes) + " more bytes are needed"),
        folder_(std::move(folder)),
        missingBytes_(missingBytes) {}

  // A folder on the filesystem that lacks room, and how many more bytes it needs.
  const std::filesystem::path& folder() const { return folder_; }
  std::uint64_t missingBytes() const { return missingBytes_; }

 private:
  std::filesystem::path folder_;
  std::uint64_t missingBytes_;
};

}  // namespace fzw
