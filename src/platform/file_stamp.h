#pragma once

#include <cstdint>

namespace fzw::platform {

// What tells one content of a file from a later one without reading it: its size and the time
// of its last write, in the system's own units (nanoseconds since 1970 on POSIX, 100-nanosecond
// steps since 1601 on Windows). Stamps are compared with each other only, never shown.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;

  bool operator==(const FileStamp& other) const {
    return size == other.size && modified == other.modified;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

}  // namespace fzw::platform
