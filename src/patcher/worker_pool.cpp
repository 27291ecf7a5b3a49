#include "patcher/worker_pool.h"

#include "core/processor_budget.h"
#include "platform/platform.h"

namespace fzw {

WorkerPool::WorkerPool(std::size_t threadCount, const std::string& namePrefix) {
  try {
    for (std::size_t i = 1; i <= threadCount; ++i) {
      threads_.emplace_back(&WorkerPool::work, this, namePrefix + std::to_string(i));
    }
  } catch (...) {
    stopAndJoin();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  stopAndJoin();
}

void WorkerPool::stopAndJoin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  taskAvailable_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    ++unfinished_;
  }
  taskAvailable_.notify_one();
}

void WorkerPool::waitAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  allEnded_.wait(lock, [this] { return unfinished_ == 0; });
}

void WorkerPool::work(const std::string& name) {
  platform::setCurrentThreadName(name);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      taskAvailable_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing left to do
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      // A running task keeps a processor busy; a decoder's helpers see it and stay back.
      const ProcessorBudget::WorkerClaim claim(ProcessorBudget::shared());
      task();
    } catch (...) {
      // The task's owner reports its failures; one that slips through ends only that task.
    }
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --unfinished_ == 0;
    }
    if (last) allEnded_.notify_all();
  }
}

}  // namespace fzw
