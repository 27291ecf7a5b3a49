#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace fzw {

// Unbounded first-in-first-out queue for several producers and consumers. Posting never
// waits; `get` waits without time limit for an item.
template <typename T>
class BlockingQueue {
 public:
  void put(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
    }
    available_.notify_one();
  }

  T get() {
    std::unique_lock<std::mutex> lock(mutex_);
    available_.wait(lock, [this] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::optional<T> tryGet() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Takes every item waiting right now, oldest first, without waiting for more.
  std::deque<T> drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<T> taken;
    taken.swap(items_);
    return taken;
  }

  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::deque<T> items_;
};

}  // namespace fzw
