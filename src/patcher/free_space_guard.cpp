/*
 * Decides before each write whether a transfer may go on. aboutToWrite turns a refusal by mayWrite
 * into an exception, so both share one byte count and one verdict. Once reached_ is set, the
 * refusal is final for this guard, even if space is freed later.
 */
#include "patcher/free_space_guard.h"

#include <system_error>

#include "platform/file_system.h"

namespace fzw {

namespace fs = std::filesystem;

FreeSpaceGuard::FreeSpaceGuard(fs::path folder, DiskReserve reserve, std::string url,
                               std::uint64_t checkInterval)
    : folder_(std::move(folder)),
      reserve_(reserve),
      url_(std::move(url)),
      checkInterval_(checkInterval) {}

bool FreeSpaceGuard::mayWrite(std::size_t bytes) {
  if (reached_) return false;
  sinceCheck_ += bytes;
  // With the default 4 MiB interval and 1 MiB pieces, the fourth piece triggers the check before
  // it is written.
  if (sinceCheck_ < checkInterval_) return true;
  sinceCheck_ = 0;
  reached_ = belowReserve();
  return !reached_;
}

void FreeSpaceGuard::aboutToWrite(std::size_t bytes) {
  if (mayWrite(bytes)) return;
  // reserveBytes_ is already set here, since a refusal can only stem from belowReserve.
  throw DiskReserveReached("the free space of " + folder_.u8string() +
                               " fell below its reserve of " + std::to_string(reserveBytes_) +
                               " bytes",
                           url_);
}

bool FreeSpaceGuard::belowReserve() {
  std::error_code failed;
  const fs::space_info space = platform::diskSpace(folder_, failed);
  // A filesystem that cannot say leaves the writes to fail on their own when it is full.
  if (failed) return false;
  reserveBytes_ = reserve_.bytesFor(space.capacity);
  return space.available < reserveBytes_;
}

}  // namespace fzw
