#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace fzw::test {

// A FIFO that tells whether anything opened it for reading. A reader would wait in open() for a
// writer for ever; the watcher opens the write end without blocking, which succeeds only while a
// reader waits, notes it, and closes it again, so the reader sees an empty file and goes on.
class FifoTrap {
 public:
  FifoTrap() {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    watcher_ = std::thread([this] { watch(); });
  }
  ~FifoTrap() {
    stop_ = true;
    watcher_.join();
  }
  FifoTrap(const FifoTrap&) = delete;
  FifoTrap& operator=(const FifoTrap&) = delete;

  const std::string& path() const { return path_; }
  bool opened() const { return opened_; }

 private:
  void watch() {
    while (!stop_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        opened_ = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  TempDir dir_{"fzw-fifo-"};
  std::string path_ = (dir_ / "trap").string();
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread watcher_;
};

}  // namespace fzw::test
