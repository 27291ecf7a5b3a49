/*
 * Keeps one closing flag and a table of hooks for the whole process. Beginning the closing sets
 * the flag, raises the platform signal and then runs the hooks; a subscription holds the id of its
 * table entry and erases it when destroyed.
 */
#include "core/process_closing.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/closing_signal.h"

namespace fzw {

namespace {

struct ClosingState {
  std::atomic<bool> closing{false};
  std::mutex mutex;  // guards hooks and nextId; held while hooks run
  std::map<unsigned long, ProcessClosing::Hook> hooks;
  // Starts at 1 because id 0 marks a subscription without a hook.
  unsigned long nextId = 1;
};

ClosingState& state() {
  static auto* made = new ClosingState();  // outlives every thread, which may still ask
  return *made;
}

}  // namespace

void ProcessClosing::begin() {
  ClosingState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.closing.exchange(true)) return;
  platform::ClosingSignal::raise();
  // The mutex is held, so a hook must not register or release a subscription here: it would lock
  // the mutex twice on one thread.
  for (auto& entry : s.hooks) entry.second();
}

bool ProcessClosing::started() {
  return state().closing.load();
}

ProcessClosing::Subscription ProcessClosing::onClosing(Hook hook) {
  ClosingState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Checked under the mutex, so a hook is either in the table before begin() walks it or sees the
  // flag here.
  if (s.closing.load()) {
    lock.unlock();
    hook();
    return Subscription();
  }
  const unsigned long id = s.nextId++;
  s.hooks.emplace(id, std::move(hook));
  return Subscription(id);
}

// nextId keeps counting, so a subscription from before the reset cannot erase a newer hook.
void ProcessClosing::resetForTesting() {
  ClosingState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.closing = false;
  s.hooks.clear();
  platform::ClosingSignal::resetForTesting();
}

ProcessClosing::Subscription::~Subscription() {
  release();
}

ProcessClosing::Subscription::Subscription(Subscription&& other) noexcept : id_(other.id_) {
  other.id_ = 0;
}

ProcessClosing::Subscription& ProcessClosing::Subscription::operator=(
    Subscription&& other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void ProcessClosing::Subscription::release() {
  if (id_ == 0) return;
  ClosingState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hooks.erase(id_);
  id_ = 0;
}

}  // namespace fzw
