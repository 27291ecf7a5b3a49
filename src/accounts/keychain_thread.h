#pragma once

#include <deque>
#include <functional>
#include <mutex>

class QObject;

namespace fzw {

// The one thread on which every QtKeychain job of the process runs. QtKeychain jobs are
// asynchronous QObjects that need a running Qt event loop in their thread, and its job queue
// is not thread-safe; the launcher calls the store from threads without an event loop (the
// launcher thread), and tests call it without any Qt application. So callers hand tasks to
// this thread and wait for the answer on their own terms.
//
// The thread starts on first use and lives until the process ends. When the process has no
// QCoreApplication at that moment, the thread makes one of its own; a program that creates
// its own application must therefore do so before the store is first used (the launcher
// creates its QApplication before the window first reads the saved accounts).
class KeychainThread {
 public:
  static KeychainThread& instance();

  // Runs `task` on the keychain thread, after the tasks posted before it. Never waits.
  void post(std::function<void()> task);

 private:
  KeychainThread();
  void run();
  void runQueuedTasks();
  static void runTask(const std::function<void()>& task);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  // An object of the thread's own, set once its loop exists: each task posted from then on
  // sends it one of the toolkit's posted events, which the loop never sleeps through.
  QObject* receiver_ = nullptr;
};

}  // namespace fzw
