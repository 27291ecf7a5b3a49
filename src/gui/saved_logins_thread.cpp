#include "gui/saved_logins_thread.h"

#include <thread>

#include "core/blocking_queue.h"

namespace fzw {

namespace {

// Made once and never destroyed: the thread may still wait on it while the process ends.
BlockingQueue<std::function<void()>>& startedQueue() {
  static BlockingQueue<std::function<void()>>* const queue = [] {
    auto* tasks = new BlockingQueue<std::function<void()>>();
    std::thread([tasks] {
      for (;;) tasks->get()();
    }).detach();
    return tasks;
  }();
  return *queue;
}

}  // namespace

void SavedLoginsThread::post(std::function<void()> task) {
  startedQueue().put(std::move(task));
}

}  // namespace fzw
