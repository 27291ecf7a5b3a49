#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace fzw {

// Counts the threads of the process that keep a processor busy, so that helpers never add
// threads beyond the machine's processors. A patch worker counts while it runs a file (it
// never waits: the worker count is the patcher's choice); a helper takes an extra token only
// while one is free and gives it back as soon as its piece of work is done.
class ProcessorBudget {
 public:
  explicit ProcessorBudget(std::size_t capacity);
  ProcessorBudget(const ProcessorBudget&) = delete;
  ProcessorBudget& operator=(const ProcessorBudget&) = delete;

  // The budget the whole process shares: one token per processor.
  static ProcessorBudget& shared();

  std::size_t capacity() const { return capacity_; }

  // Held by a worker while it runs a task.
  class WorkerClaim {
   public:
    explicit WorkerClaim(ProcessorBudget& budget);
    ~WorkerClaim();
    WorkerClaim(const WorkerClaim&) = delete;
    WorkerClaim& operator=(const WorkerClaim&) = delete;

   private:
    ProcessorBudget& budget_;
  };

  bool tryTakeExtra();
  // Waits for a free token; returns false without one once `cancelled` is set (and
  // wakeWaiters() called).
  bool takeExtra(const std::atomic<bool>& cancelled);
  void giveBackExtra();
  // Wakes every takeExtra() so that it can look at its `cancelled` flag again.
  void wakeWaiters();

  // Tokens in use: running workers plus extras.
  std::size_t inUse() const;
  // The most tokens in use at once since the budget was made (for tests and benches).
  std::size_t peakInUse() const;

 private:
  bool freeLocked() const { return workers_ + extras_ < capacity_; }
  void noteUseLocked();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable tokenFreed_;
  std::size_t workers_ = 0;
  std::size_t extras_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace fzw
