#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "patcher/disk_reserve.h"
#include "patcher/free_space_guard.h"

namespace fzw {

// The compressed bytes of a whole-file download, written as they arrive, so that a download cut
// off midway (a dropped connection, a stall, a killed launcher) can go on from where it stopped,
// on the next mirror or in a later run.
//
// One file per download and target, named after the digest of the compressed file, its download
// name and the game file's name: a partial is only ever continued with the bytes it is a prefix
// of, and two game files with the same content (one download) never write one partial at once. The
// file only ever grows at its end, so whatever a crash leaves on disk is a prefix of the body; the
// caller still checks the decoded result against the manifest's digest, and a partial that fails it
// is deleted.
class PartialDownload {
 public:
  // Nothing is kept without a directory or a compressed digest to name the partial by.
  PartialDownload(std::optional<std::filesystem::path> directory,
                  const std::optional<std::string>& compHash, const std::string& dl,
                  const std::string& name, DiskReserve reserve = DiskReserve());
  ~PartialDownload();
  PartialDownload(const PartialDownload&) = delete;
  PartialDownload& operator=(const PartialDownload&) = delete;

  bool enabled() const { return path_.has_value(); }
  // Bytes held on disk; 0 when there are none.
  std::uint64_t heldBytes() const;
  // Reads the first `bytes` held bytes into `sink`, in pieces. False when the partial cannot be
  // read that far; a failure of the sink passes out unchanged.
  bool replay(std::uint64_t bytes, const std::function<void(const char*, std::size_t)>& sink) const;

  // Opens for writing: from the start, or after the bytes held. A partial that cannot be written
  // is simply not kept; one whose filesystem falls to the disk reserve keeps what it holds and
  // stops growing.
  void startOver();
  void continueAfterHeld();
  void append(const char* data, std::size_t size);

  // Closes the file and leaves it for the next attempt; then trims the other partials, oldest
  // first, until all of them together hold at most `budget` bytes. The one kept is never trimmed:
  // its own size is bounded by the size the mirrors announced.
  void keep(std::uint64_t budget);
  // Closes and removes the file; failures are ignored.
  void discard();

  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  void open(std::ios::openmode mode);
  void removeHeld() const;
  void trimOthers(std::uint64_t budget) const;

  std::optional<std::filesystem::path> path_;
  DiskReserve reserve_;
  std::optional<FreeSpaceGuard> space_;  // while writing
  std::ofstream out_;
};

}  // namespace fzw
