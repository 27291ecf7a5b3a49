#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "patcher/disk_reserve.h"
#include "patcher/local_write_failure.h"

namespace fzw {

// The free space of a filesystem fell to its reserve while a transfer wrote to it.
class DiskReserveReached : public LocalWriteFailure {
 public:
  DiskReserveReached(const std::string& what, const std::string& url)
      : LocalWriteFailure(what + " (" + url + ")") {}
};

// Counts the bytes a transfer writes to one folder and asks the filesystem for its free space
// each time another `checkInterval` bytes have gone out (never per piece: the question costs a
// system call). Throws DiskReserveReached once the free space is below the reserve.
class FreeSpaceGuard {
 public:
  static constexpr std::uint64_t kDefaultCheckInterval = std::uint64_t{4} << 20;

  FreeSpaceGuard(std::filesystem::path folder, DiskReserve reserve, std::string url,
                 std::uint64_t checkInterval = kDefaultCheckInterval);

  // Called before `bytes` are written.
  void aboutToWrite(std::size_t bytes);
  // Whether the last check found the free space below the reserve; for writers that stop
  // quietly instead of failing (a partial download, only ever a saving).
  bool reached() const { return reached_; }
  // Like aboutToWrite, but returns false instead of throwing.
  bool mayWrite(std::size_t bytes);

 private:
  bool belowReserve();

  std::filesystem::path folder_;
  DiskReserve reserve_;
  std::string url_;
  std::uint64_t checkInterval_;
  std::uint64_t sinceCheck_ = 0;
  bool reached_ = false;
  std::uint64_t reserveBytes_ = 0;  // as found at the last check
};

}  // namespace fzw
