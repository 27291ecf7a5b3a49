#pragma once

#include <cstdint>
#include <optional>

namespace fzw {

// The free space a download must leave on the filesystem it writes to. A whole file is checked
// against its digest only at its end, and a small bzip2 body can decode to many GiB, so the
// writes themselves must stop before the disk fills.
struct DiskReserve {
  // Replaces the default rule when set (tests set it relative to the space that is free).
  std::optional<std::uint64_t> fixedBytes{};

  static constexpr std::uint64_t kMostBytes = std::uint64_t{1} << 30;
  static constexpr unsigned kPercentOfFilesystem = 2;

  // The smaller of 1 GiB and 2 % of a filesystem of `capacity` bytes, unless fixed. Never more
  // than 1 GiB: a player whose large disk is fairly full (15 GiB free of 1 TB, say) must still
  // be able to install; 1 GiB is enough to keep the system working when a mirror misbehaves.
  std::uint64_t bytesFor(std::uint64_t capacity) const {
    if (fixedBytes) return *fixedBytes;
    const std::uint64_t share = capacity / 100 * kPercentOfFilesystem;
    return share < kMostBytes ? share : kMostBytes;
  }
};

}  // namespace fzw
