#include "accounts/keychain_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <thread>

#include "platform/platform.h"

namespace fzw {

namespace {

// Lives in the keychain thread; every event it gets (only wake-ups are sent to it) runs the
// tasks queued so far. It never looks at the event itself.
class TaskReceiver : public QObject {
 public:
  explicit TaskReceiver(std::function<void()> runTasks) : runTasks_(std::move(runTasks)) {}

  bool event(QEvent*) override {
    runTasks_();
    return true;
  }

 private:
  std::function<void()> runTasks_;
};

}  // namespace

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
  tasks_.push_back(std::move(task));
  // The thread is woken by one of the toolkit's posted events, not by a bare wake-up of its
  // dispatcher: on Windows such a wake-up is lost when it comes before the dispatcher's hidden
  // window exists, or while an earlier one is still being taken, and the loop would sleep with
  // the task queued. A posted event stays queued, and the loop delivers posted events before it
  // ever waits. The event carries nothing: the tasks stay in this queue, handed over under this
  // lock (which also makes the hand-over visible to the thread checker, as the toolkit's own
  // locks are not). Before the loop exists, the thread drains the queue on its own.
  if (receiver_) QCoreApplication::postEvent(receiver_, new QEvent(QEvent::User));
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
  TaskReceiver receiver([this] { runQueuedTasks(); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = &receiver;
  }
  runQueuedTasks();  // whatever came before the receiver was set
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
