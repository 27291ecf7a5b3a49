#pragma once

#include <functional>
#include <memory>

namespace fzw {

// The one rule of the process's end: once the window has closed, nothing new starts. The window
// begins the closing; the state machine asks `started()` before every change of state, and
// whatever runs a transfer subscribes a hook that cuts it short.
class ProcessClosing {
 public:
  using Hook = std::function<void()>;

  // Keeps a hook registered while it lives. Destroying it waits for a run of the hook that is
  // under way, so that what the hook touches may go right afterwards.
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription();
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    friend class ProcessClosing;
    explicit Subscription(unsigned long id) : id_(id) {}
    void release();
    unsigned long id_ = 0;
  };

  // Marks the process as closing and runs every registered hook once, on the calling thread.
  // Later calls do nothing. Hooks must be quick and must not block.
  static void begin();
  static bool started();
  // Registers `hook`; runs it at once instead when the process is already closing.
  static Subscription onClosing(Hook hook);

  // Tests only: the process is no longer closing and no hook is registered.
  static void resetForTesting();
};

}  // namespace fzw
