#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fzw {

// A fixed set of named worker threads ("<prefix>1", "<prefix>2", ...) taking tasks in the order
// they were submitted. A task's failure ends that task only. A worker counts in the shared
// ProcessorBudget while it runs a task. The destructor lets the workers
// finish every task already submitted, then joins them.
class WorkerPool {
 public:
  WorkerPool(std::size_t threadCount, const std::string& namePrefix);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  // Returns when every task submitted so far has ended.
  void waitAll();

 private:
  void work(const std::string& name);
  void stopAndJoin();

  std::mutex mutex_;
  std::condition_variable taskAvailable_;
  std::condition_variable allEnded_;
  std::deque<std::function<void()>> tasks_;
  std::size_t unfinished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fzw
