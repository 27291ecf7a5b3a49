#include "accounts/keychain_thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

#include "platform/platform.h"

namespace fzw {

KeychainThread& KeychainThread::instance() {
  // Never destroyed: the thread may still wait in its loop while the process exits.
  static KeychainThread* const thread = new KeychainThread();
  return *thread;
}

KeychainThread::KeychainThread() {
  std::thread([this] { run(); }).detach();
}

void KeychainThread::post(std::function<void()> task) {
  QAbstractEventDispatcher* dispatcher;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    dispatcher = dispatcher_;
  }
  // Before the loop exists the thread drains the queue on its own; afterwards a wake-up that
  // comes while it is not waiting makes its next wait return at once, so none is lost.
  if (dispatcher) dispatcher->wakeUp();
}

void KeychainThread::run() {
  platform::setCurrentThreadName("Keychain");
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "fizzwick-launcher";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives as long as the process, like this thread
  }
  QEventLoop loop;  // gives this thread its event dispatcher
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dispatcher_ = QAbstractEventDispatcher::instance();
  }
  for (;;) {
    runQueuedTasks();
    loop.processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void KeychainThread::runQueuedTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task reports its own failures to its caller; nothing may end this thread.
    }
  }
}

}  // namespace fzw
