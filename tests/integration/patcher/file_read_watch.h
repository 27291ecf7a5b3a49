#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace fzw::test {

// Counts, through inotify, how often each file of one folder was opened, and how often it was
// closed again after reading only: a digest of the whole file reads it from its start to its
// end once.
class FileReadWatch {
 public:
  explicit FileReadWatch(const std::filesystem::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0)
      throw std::runtime_error("cannot watch " + folder.string());
  }
  ~FileReadWatch() { close(fd_); }
  FileReadWatch(const FileReadWatch&) = delete;
  FileReadWatch& operator=(const FileReadWatch&) = delete;

  // Reads closed so far, by name; takes the events waiting first.
  const std::map<std::string, int>& reads() {
    collect();
    return reads_;
  }

  // Waits until `name` has been opened, or `limit` has passed; returns whether it was.
  bool waitForOpen(const std::string& name, std::chrono::milliseconds limit) {
    return waitFor(
        [this, &name](const std::map<std::string, int>&) { return opens_.count(name) > 0; }, limit);
  }

  // Waits until `done` holds for the reads, or `limit` has passed; returns whether it held.
  bool waitFor(const std::function<bool(const std::map<std::string, int>&)>& done,
               std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (collect(); !done(reads_); collect()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{fd_, POLLIN, 0};
      poll(&wait, 1, static_cast<int>(left.count()));
    }
    return true;
  }

 private:
  void collect() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) ++((event->mask & IN_OPEN) ? opens_ : reads_)[event->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_;
  std::map<std::string, int> reads_;
  std::map<std::string, int> opens_;
};

}  // namespace fzw::test
