#include "accounts/keychain_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>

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
  std::lock_guard<std::mutex> lock(mutex_);
  if (!receiver_) {
    tasks_.push_back(std::move(task));
    return;
  }
  // A posted event, not a bare wake-up of the thread's dispatcher: on Windows a wake-up that
  // comes before the dispatcher's hidden window exists is lost, and the loop would then sleep
  // with the task queued until the next one came. A posted event stays queued, and the loop
  // delivers posted events before it ever waits.
  QMetaObject::invokeMethod(
      receiver_, [task = std::move(task)] { runTask(task); }, Qt::QueuedConnection);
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
  QObject receiver;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = &receiver;
  }
  // Whatever came before the receiver was set; later tasks come after it as events.
  runQueuedTasks();
  for (;;) loop.processEvents(QEventLoop::WaitForMoreEvents);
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
    runTask(task);
  }
}

void KeychainThread::runTask(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // A task reports its own failures to its caller; nothing may end this thread.
  }
}

}  // namespace fzw
