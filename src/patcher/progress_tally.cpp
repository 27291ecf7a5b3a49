/*
 * The byte sum spans two 64-bit words behind one mutex, which also covers the file count, so
 * totals() reads both from the same moment. The Locked helpers carry and borrow between the words
 * and need the caller to hold that mutex.
 */
#include "patcher/progress_tally.h"

#include <limits>

namespace fzw {

void ProgressTally::addDownloaded(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  addLocked(bytes);
}

void ProgressTally::replaceDownloaded(std::uint64_t before, std::uint64_t after) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One lock spans both steps, so no report sees the old count gone and the new one missing.
  subtractLocked(before);
  addLocked(after);
}

void ProgressTally::addFileDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++filesDone_;
}

void ProgressTally::resetFilesDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  filesDone_ = 0;
}

ProgressTally::Totals ProgressTally::totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t downloaded = high_ != 0 ? std::numeric_limits<std::uint64_t>::max() : low_;
  return Totals{downloaded, filesDone_};
}

void ProgressTally::addLocked(std::uint64_t bytes) {
  low_ += bytes;
  if (low_ < bytes) ++high_;  // carried past 2^64
}

void ProgressTally::subtractLocked(std::uint64_t bytes) {
  // Compared before low_ changes: from high_ 1 and low_ 2, taking 5 leaves high_ 0 and low_ 2^64 -
  // 3.
  if (low_ < bytes) --high_;  // borrowed
  low_ -= bytes;
}

}  // namespace fzw
