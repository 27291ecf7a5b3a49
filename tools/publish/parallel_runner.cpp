/*
 * Spreads tasks over threads through one shared counter, with the calling thread as one of the
 * workers.
 */
#include "parallel_runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace fzw::publish {

ParallelRunner::ParallelRunner(std::size_t threads) : threads_(std::max<std::size_t>(1, threads)) {}

std::size_t ParallelRunner::defaultThreadCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

void ParallelRunner::run(const std::vector<std::function<void()>>& tasks) const {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Each task has its own slot, so workers store failures without a lock; the slots are read only
  // after the joins.
  std::vector<std::exception_ptr> failures(tasks.size());

  auto worker = [&] {
    for (;;) {
      if (failed.load()) return;
      // fetch_add gives each index to one worker only, so no task runs twice.
      std::size_t index = next.fetch_add(1);
      if (index >= tasks.size()) return;
      try {
        tasks[index]();
      } catch (...) {
        failures[index] = std::current_exception();
        failed.store(true);
      }
    }
  };

  std::vector<std::thread> pool;
  // No more threads than tasks are used. With 8 threads and 3 tasks, 2 are started and the caller
  // is the third.
  std::size_t count = std::min(threads_, tasks.size());
  for (std::size_t i = 1; i < count; ++i) pool.emplace_back(worker);
  worker();  // the calling thread works too
  for (auto& thread : pool) thread.join();

  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace fzw::publish
