#pragma once

#include <atomic>
#include <cstdint>

#include "patcher/progress_tally.h"

namespace fzw {

// One file's count of bytes received in this run, seen through the run's tally: whatever is
// added to the file is added to the run's total at the same time. Shaped like the atomic it
// wraps (load, fetch_add), so a transfer counts its bytes as it always did. A file without a
// run (a tally of none) keeps its own count only.
class DownloadedCount {
 public:
  DownloadedCount(std::atomic<std::uint64_t>& count, ProgressTally* tally)
      : count_(count), tally_(tally) {}

  std::uint64_t load(std::memory_order order) const { return count_.load(order); }
  // Returns the count before the addition.
  std::uint64_t fetch_add(std::uint64_t bytes, std::memory_order order) {
    const std::uint64_t before = count_.fetch_add(bytes, order);
    if (tally_) tally_->addDownloaded(bytes);
    return before;
  }
  void set(std::uint64_t value) {
    const std::uint64_t before = count_.exchange(value, std::memory_order_relaxed);
    if (tally_) tally_->replaceDownloaded(before, value);
  }

 private:
  std::atomic<std::uint64_t>& count_;
  ProgressTally* tally_;
};

}  // namespace fzw
