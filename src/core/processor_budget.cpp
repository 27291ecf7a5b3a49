/*
 * Counts workers and extra helpers under one mutex against a fixed capacity. Workers are counted
 * without waiting, while extras are granted only below the capacity; whatever lowers a count then
 * wakes the waiting helpers.
 */
#include "core/processor_budget.h"

#include <algorithm>
#include <thread>

namespace fzw {

// At least 1, since hardware_concurrency() may return 0 when the number is unknown.
ProcessorBudget::ProcessorBudget(std::size_t capacity)
    : capacity_(std::max<std::size_t>(1, capacity)) {}

ProcessorBudget& ProcessorBudget::shared() {
  static ProcessorBudget budget(std::thread::hardware_concurrency());
  return budget;
}

// Can push the sum past the capacity; extras are then refused until it falls below again.
ProcessorBudget::WorkerClaim::WorkerClaim(ProcessorBudget& budget) : budget_(budget) {
  std::lock_guard<std::mutex> lock(budget_.mutex_);
  ++budget_.workers_;
  budget_.noteUseLocked();
}

ProcessorBudget::WorkerClaim::~WorkerClaim() {
  {
    std::lock_guard<std::mutex> lock(budget_.mutex_);
    --budget_.workers_;
  }
  budget_.tokenFreed_.notify_all();
}

void ProcessorBudget::noteUseLocked() {
  peak_ = std::max(peak_, workers_ + extras_);
}

// With capacity 4, three workers and one extra make 4, so the next extra is refused.
bool ProcessorBudget::tryTakeExtra() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!freeLocked()) return false;
  ++extras_;
  noteUseLocked();
  return true;
}

bool ProcessorBudget::takeExtra(const std::atomic<bool>& cancelled) {
  std::unique_lock<std::mutex> lock(mutex_);
  tokenFreed_.wait(lock, [&] { return cancelled.load() || freeLocked(); });
  // Cancellation wins even when a token is free, and nothing is counted then.
  if (cancelled.load()) return false;
  ++extras_;
  noteUseLocked();
  return true;
}

// Call once for each token taken: the count is unsigned and would wrap below zero.
void ProcessorBudget::giveBackExtra() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --extras_;
  }
  tokenFreed_.notify_all();
}

void ProcessorBudget::wakeWaiters() {
  // Taking the lock orders the caller's flag before any waiter's next look at it.
  { std::lock_guard<std::mutex> lock(mutex_); }
  tokenFreed_.notify_all();
}

std::size_t ProcessorBudget::inUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_ + extras_;
}

std::size_t ProcessorBudget::peakInUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

}  // namespace fzw
