#include "net/head_name_feed.h"

#include <utility>

namespace fzw {

std::size_t HeadNameFeed::add(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_.push_back(std::move(name));
  wakeWaitingLocked();
  return names_.size() - 1;
}

void HeadNameFeed::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    wakeWaitingLocked();
  }
  closedChanged_.notify_all();
}

std::size_t HeadNameFeed::waitUntilClosed() {
  std::unique_lock<std::mutex> lock(mutex_);
  closedChanged_.wait(lock, [this] { return closed_; });
  return names_.size();
}

std::size_t HeadNameFeed::subscribe(Wake wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.push_back({std::move(wake), false});
  return subscribers_.size() - 1;
}

void HeadNameFeed::unsubscribe(std::size_t subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.at(subscriber) = Subscriber{};
}

bool HeadNameFeed::takeFrom(std::size_t from, std::vector<std::string>& names,
                            std::size_t subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t position = from; position < names_.size(); ++position) {
    names.push_back(names_[position]);
  }
  const bool nothingNew = from >= names_.size();
  // Woken only when it has run dry: while names pour in, a loop takes them in bulk on its own
  // turns and nobody writes to its wake-up channel for each.
  if (nothingNew && !closed_) subscribers_.at(subscriber).waiting = true;
  return closed_;  // everything up to now was just taken
}

void HeadNameFeed::wakeWaitingLocked() {
  for (Subscriber& subscriber : subscribers_) {
    if (!subscriber.waiting || !subscriber.wake) continue;
    subscriber.waiting = false;
    subscriber.wake();
  }
}

}  // namespace fzw
