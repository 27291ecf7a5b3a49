#include "patcher/pre_hashing.h"

#include <string>
#include <utility>

#include "core/process_closing.h"
#include "core/processor_budget.h"
#include "patcher/managed_file.h"
#include "platform/platform.h"

namespace fzw {

PreHashing::PreHashing(std::vector<ManagedFile*> files, std::size_t threads)
    : files_(std::move(files)) {
  if (files_.empty()) return;
  try {
    for (std::size_t i = 1; i <= threads; ++i) {
      threads_.emplace_back([this, i] {
        platform::setCurrentThreadName("PreHash-" + std::to_string(i));
        // The HEAD pass is what the run waits for: its thread answers the network first.
        platform::lowerCurrentThreadPriority();
        work();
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
  noMoreFiles_ = true;
  join();
}

void PreHashing::join() {
  noMoreFiles_ = true;
  ProcessorBudget::shared().wakeWaiters();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void PreHashing::work() {
  ProcessorBudget& budget = ProcessorBudget::shared();
  while (!ProcessClosing::started()) {
    // Only on a processor that is free: the HEAD pass's own thread holds one.
    if (!budget.takeExtra(noMoreFiles_)) return;
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index < files_.size()) files_[index]->hashAhead(cutShort_);
    budget.giveBackExtra();
    if (index >= files_.size()) return;
  }
}

}  // namespace fzw
