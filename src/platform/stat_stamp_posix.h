#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/file_stamp.h"

namespace fzw::platform {

// A stat result's size and last write, to the nanosecond the filesystem keeps.
inline FileStamp stampOf(const struct stat& info) {
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  return {static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanosecondsPerSecond +
              info.st_mtim.tv_nsec};
}

}  // namespace fzw::platform
