#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace fzw {

// The running totals of a patch run that its progress reports show: bytes received over all
// files and files done. Every change of a file's count is added here as it happens, so a report
// costs the same however many files the run has.
//
// The byte total is kept wider than 64 bits and read as the saturated sum of the files' counts,
// which servers' sizes can make overflow. Safe to use from any thread.
class ProgressTally {
 public:
  struct Totals {
    std::uint64_t downloaded = 0;
    std::size_t filesDone = 0;
  };

  ProgressTally() = default;
  ProgressTally(const ProgressTally&) = delete;
  ProgressTally& operator=(const ProgressTally&) = delete;

  void addDownloaded(std::uint64_t bytes);
  // One file's count went from `before` to `after` (either way).
  void replaceDownloaded(std::uint64_t before, std::uint64_t after);
  void addFileDone();
  // A new run counts its files from zero; the files keep their byte counts.
  void resetFilesDone();
  Totals totals() const;

  // How often a single file's own count was read (ManagedFile::downloaded()); a report reads
  // none. For tests and benches.
  void noteFileCountRead() { fileCountReads_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t fileCountReads() const { return fileCountReads_.load(std::memory_order_relaxed); }

 private:
  void addLocked(std::uint64_t bytes);
  void subtractLocked(std::uint64_t bytes);

  mutable std::mutex mutex_;
  // The sum of every file's count as high * 2^64 + low; it never goes below zero.
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
  std::size_t filesDone_ = 0;
  std::atomic<std::uint64_t> fileCountReads_{0};
};

}  // namespace fzw
