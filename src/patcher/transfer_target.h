#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/log.h"
#include "patcher/downloaded_count.h"

namespace fzw {

class ManagedFileOwner;

// What one transfer (a whole download or a patch) needs to know of the game file it brings up to
// date, and the counter it adds its bytes to. Made by the managed file for each update; it must
// outlive the transfer.
struct TransferTarget {
  ManagedFileOwner& owner;
  const Logger& log;
  // The file's manifest name: its key in the run's speed table.
  const std::string& name;
  // Where the file lives, and the SHA-1 digest its new content must have.
  const std::filesystem::path& loc;
  const std::string& hash;
  // The size the mirrors announced for the whole download (the last 2xx answer in list order);
  // 0 when none is known.
  std::uint64_t size;
  // What each mirror announced with a 2xx answer.
  const std::map<std::string, std::uint64_t>& announcedSizes;
  // The file's count of bytes received, which adds to the run's total as well.
  DownloadedCount downloaded;

  // The size to hold a transfer from `mirror` to: what it announced itself, else what another
  // mirror announced, else 0 (no bound).
  std::uint64_t sizeOn(const std::string& mirror) const {
    const auto found = announcedSizes.find(mirror);
    return found != announcedSizes.end() ? found->second : size;
  }
};

}  // namespace fzw
