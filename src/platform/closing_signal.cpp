/*
 * Keeps one process-wide flag that, once raised, stays up until the test reset, so later waits
 * return at once.
 */
#include "platform/closing_signal.h"

#include <condition_variable>
#include <mutex>

namespace fzw::platform {

namespace {

struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  bool raised = false;
};

Signal& signal() {
  static auto* shared = new Signal();  // outlives every thread that may still wait
  return *shared;
}

}  // namespace

void ClosingSignal::raise() {
  Signal& s = signal();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Set under the mutex, so a waiter about to sleep cannot miss the wake-up.
    s.raised = true;
  }
  s.changed.notify_all();
}

bool ClosingSignal::raised() {
  Signal& s = signal();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.raised;
}

bool ClosingSignal::waitFor(std::chrono::milliseconds duration) {
  Signal& s = signal();
  std::unique_lock<std::mutex> lock(s.mutex);
  // The predicate ignores spurious wake-ups; on timeout the result is the flag's value.
  return s.changed.wait_for(lock, duration, [&s] { return s.raised; });
}

void ClosingSignal::resetForTesting() {
  Signal& s = signal();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.raised = false;
}

}  // namespace fzw::platform
