#pragma once

#include <sys/resource.h>

#include <csignal>

namespace fzw::test {

// Makes every write that grows a file fail with EFBIG, as a full disk would, without depending
// on privileges (tests may run as root, where permissions do not stop writes).
class NoRoomToWrite {
 public:
  NoRoomToWrite() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = old_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoRoomToWrite() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  NoRoomToWrite(const NoRoomToWrite&) = delete;
  NoRoomToWrite& operator=(const NoRoomToWrite&) = delete;

 private:
  struct rlimit old_ {};
  void (*previousHandler_)(int);
};

}  // namespace fzw::test
