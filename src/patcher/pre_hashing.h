#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace fzw {

class ManagedFile;

// Hashes the files of a patch run on threads of its own before any file is updated, so that the
// run learns which files need a request at all and each file's `update` finds its digest made
// (see ManagedFile::hashAhead). The files are taken in the order given, which is the order the
// run updates them in. The run has not touched any file yet, so each digest is the file's
// content at that moment. A thread hashes a file only on a processor the shared budget has free,
// at a lower priority than the thread that talks to the mirrors meanwhile.
class PreHashing {
 public:
  struct Hooks {
    // On the hashing thread, before file `index` is hashed (a test holds a file here).
    std::function<void(std::size_t index)> beforeFile;
    // On the hashing thread, once file `index` is hashed (or found missing or unreadable).
    std::function<void(std::size_t index)> fileDone;
    // Once, on the last thread to end: every file is hashed, or the process is closing.
    std::function<void()> allDone;
  };

  // Starts `threads` threads at once.
  PreHashing(std::vector<ManagedFile*> files, std::size_t threads, Hooks hooks = {});
  // Stops at once, cutting the digests under way short, and joins the threads.
  ~PreHashing();
  PreHashing(const PreHashing&) = delete;
  PreHashing& operator=(const PreHashing&) = delete;

  // Waits until every file is hashed and joins the threads.
  void finish();

 private:
  void work();
  void threadEnded();
  void join();

  std::vector<ManagedFile*> files_;
  Hooks hooks_;
  std::size_t threadCount_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> threadsEnded_{0};
  std::atomic<bool> cutShort_{false};
  std::vector<std::thread> threads_;
};

}  // namespace fzw
