#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fzw {

// The names a HEAD pass asks for, handed in while it runs (by the threads that find which files
// need asking) and closed once no more will come. Each name gets its position, in the order
// added: the index of its answers in the pass's result. Safe to use from any thread.
class HeadNameFeed {
 public:
  using Wake = std::function<void()>;

  HeadNameFeed() = default;
  HeadNameFeed(const HeadNameFeed&) = delete;
  HeadNameFeed& operator=(const HeadNameFeed&) = delete;

  // Adds a name and returns its position.
  std::size_t add(std::string name);
  // No name follows.
  void close();
  // Blocks until the feed is closed; returns how many names it holds.
  std::size_t waitUntilClosed();

  // For the pass's loops. A loop subscribes with how to wake it (from another thread) and gets
  // its number; it unsubscribes before it can no longer be woken.
  std::size_t subscribe(Wake wake);
  void unsubscribe(std::size_t subscriber);
  // Appends the names from position `from` on to `names`. Returns true once the feed is closed
  // and every name has been taken. When there is nothing new yet, the subscriber is woken as
  // soon as there is (a name added or the feed closed), once.
  bool takeFrom(std::size_t from, std::vector<std::string>& names, std::size_t subscriber);

 private:
  struct Subscriber {
    Wake wake;
    bool waiting = false;
  };
  void wakeWaitingLocked();

  std::mutex mutex_;
  std::condition_variable closedChanged_;
  std::deque<std::string> names_;
  bool closed_ = false;
  std::vector<Subscriber> subscribers_;
};

}  // namespace fzw
