/*
 * Keeps one process-wide notice function, which starts as the system's own and is read and
 * replaced under one mutex.
 */
#include "platform/start_failure.h"

#include <mutex>
#include <utility>

namespace fzw::platform {

namespace {

std::mutex& noticeMutex() {
  static std::mutex mutex;
  return mutex;
}

StartFailureNotice& currentNotice() {
  static StartFailureNotice notice = showStartFailureOnSystem;
  return notice;
}

}  // namespace

void tellStartFailure(const std::string& title, const std::string& reason) {
  StartFailureNotice notice;
  {
    // Only the copy is made under the lock; the notice runs after it, so it may call
    // setStartFailureNotice without deadlocking.
    std::lock_guard<std::mutex> lock(noticeMutex());
    notice = currentNotice();
  }
  notice(title, reason);
}

StartFailureNotice setStartFailureNotice(StartFailureNotice notice) {
  std::lock_guard<std::mutex> lock(noticeMutex());
  if (!notice) notice = showStartFailureOnSystem;
  return std::exchange(currentNotice(), std::move(notice));
}

}  // namespace fzw::platform
