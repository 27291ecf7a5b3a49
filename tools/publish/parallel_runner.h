#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace fzw::publish {

// Runs tasks on a fixed number of threads, taking them in the given order. After a failure no
// further task is started; once the running ones have ended, the failure of the earliest failed
// task is thrown again, so the error shown does not depend on thread timing.
class ParallelRunner {
 public:
  explicit ParallelRunner(std::size_t threads);

  void run(const std::vector<std::function<void()>>& tasks) const;

  // The processor count, at least 1.
  static std::size_t defaultThreadCount();

 private:
  std::size_t threads_;
};

}  // namespace fzw::publish
