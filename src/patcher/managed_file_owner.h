#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "patcher/disk_reserve.h"
#include "patcher/mirror_board.h"

namespace fzw {

class KnownDirectories;

class HttpClient;
class ProgressTally;

// What a managed file needs from the patch run that owns it. Every operation is safe to call
// from any worker.
class ManagedFileOwner {
 public:
  virtual ~ManagedFileOwner() = default;

  // The run's client, shared by all its files.
  virtual HttpClient& client() = 0;
  // The run's mirrors: the live list, the busy ones, the ones that keep failing files.
  virtual MirrorBoard& mirrorBoard() = 0;
  // A copy of the live mirror list.
  std::vector<std::string> mirrorSnapshot() { return mirrorBoard().snapshot(); }
  // Drops a mirror that cannot be reached from the live list; one no longer listed is ignored.
  void removeMirror(const std::string& mirror) { mirrorBoard().remove(mirror); }
  // The staging directory, or none when the system's temporary directory is used.
  virtual std::optional<std::filesystem::path> tempdir() const = 0;
  // Where cut-off downloads keep their bytes until a later attempt goes on with them; none keeps
  // nothing. It must outlive the run, so that a later run can go on too.
  virtual std::optional<std::filesystem::path> partialsDirectory() const { return std::nullopt; }
  // The free space downloads must leave on the filesystems they write to.
  virtual DiskReserve diskReserve() const { return DiskReserve(); }
  // The speed table: one figure per transferring file (by its manifest name), and its removal
  // when a transfer ends.
  virtual void reportSpeed(const std::string& fileName, double speed) = 0;
  virtual void removeSpeed(const std::string& fileName) = 0;
  // True when the owner asks the mirrors for the sizes of all its files in one pass (and hands
  // each file its part with takeHeadPass), so that a file does not ask on its own when made.
  virtual bool batchesHeadPass() const { return false; }
  // The run's running totals that every file's byte count adds to; none when the owner keeps
  // no totals.
  virtual ProgressTally* progressTally() { return nullptr; }
  // The folders the run's files have already found or made; none when every file checks its
  // own.
  virtual KnownDirectories* knownDirectories() { return nullptr; }
};

}  // namespace fzw
