#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/log.h"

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
  // The size the mirrors announced for the whole download; 0 when none is known.
  std::uint64_t size;
  std::atomic<std::uint64_t>& downloaded;
};

}  // namespace fzw
