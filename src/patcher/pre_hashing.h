#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace fzw {

class ManagedFile;

// Hashes the files of a patch run on worker threads while the launcher thread waits for the
// HEAD pass, so that each file's `update` finds its current digest made (see
// ManagedFile::hashAhead). The files are taken in the order given, which is the order the run
// updates them in. The run has not touched any file yet, so each digest is the file's content
// at that moment. A thread hashes a file only on a processor the shared budget has free (the
// HEAD pass's thread holds one), so the pass that the run waits for is never starved.
class PreHashing {
 public:
  // Starts `threads` threads at once.
  PreHashing(std::vector<ManagedFile*> files, std::size_t threads);
  // Stops as finish() does, but cuts the digests under way short.
  ~PreHashing();
  PreHashing(const PreHashing&) = delete;
  PreHashing& operator=(const PreHashing&) = delete;

  // Starts no further file, lets the digests under way end, and joins the threads. The files
  // not hashed by then are hashed by their own update.
  void finish();

 private:
  void work();
  void join();

  std::vector<ManagedFile*> files_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> noMoreFiles_{false};
  std::atomic<bool> cutShort_{false};
  std::vector<std::thread> threads_;
};

}  // namespace fzw
