#include "patcher/pre_hashing.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/process_closing.h"
#include "core/processor_budget.h"
#include "patcher/managed_file.h"
#include "platform/platform.h"

namespace fzw {

PreHashing::PreHashing(std::vector<ManagedFile*> files, std::size_t threads, Hooks hooks)
    : files_(std::move(files)), hooks_(std::move(hooks)) {
  threadCount_ = files_.empty() ? 0 : std::max<std::size_t>(1, threads);
  if (threadCount_ == 0) {
    if (hooks_.allDone) hooks_.allDone();
    return;
  }
  try {
    for (std::size_t i = 1; i <= threadCount_; ++i) {
      threads_.emplace_back([this, i] {
        platform::setCurrentThreadName("PreHash-" + std::to_string(i));
        // The mirrors' answers are what the run waits for: their thread goes first.
        platform::lowerCurrentThreadPriority();
        work();
        threadEnded();
      });
    }
  } catch (...) {
    cutShort_ = true;
    join();
    throw;
  }
}

PreHashing::~PreHashing() {
  cutShort_ = true;
  join();
}

void PreHashing::finish() {
  join();
}

void PreHashing::join() {
  ProcessorBudget::shared().wakeWaiters();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void PreHashing::work() {
  ProcessorBudget& budget = ProcessorBudget::shared();
  while (!ProcessClosing::started() && !cutShort_) {
    // Only on a processor that is free: a transfer's worker elsewhere in the process keeps its.
    if (!budget.takeExtra(cutShort_)) return;
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index < files_.size()) {
      if (hooks_.beforeFile) hooks_.beforeFile(index);
      files_[index]->hashAhead(cutShort_);
    }
    budget.giveBackExtra();
    if (index >= files_.size()) return;
    if (hooks_.fileDone) {
      try {
        hooks_.fileDone(index);
      } catch (...) {
        // A file the run could not note is left out of the mirrors' pass: its update asks
        // them itself when it finds the file stale.
      }
    }
  }
}

void PreHashing::threadEnded() {
  if (threadsEnded_.fetch_add(1) + 1 == threadCount_ && hooks_.allDone) hooks_.allDone();
}

}  // namespace fzw
