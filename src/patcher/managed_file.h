#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "net/head_batch.h"
#include "patcher/file_findings.h"
#include "patcher/patch_descriptor.h"
#include "patcher/transfer_target.h"

namespace fzw {

class ManagedFileOwner;

// One game file under patch control: where it lives below the install base, the SHA-1 digest
// its content must have, its name on the download mirrors, and the patches that lead from
// older contents to the current one. `update` brings the file on disk to that digest.
//
// Created on the launcher thread (the HEAD pass runs in the constructor, or, in a run that hashes
// its files first, through takeHeadPass for the files found stale); afterwards exactly one worker
// calls `update`. Only `downloaded` is read by other threads.
class ManagedFile {
 public:
  // Fails when the name does not lie below the install base, when a directory cannot be
  // created, or when a mirror answers the HEAD request without a usable Content-Length.
  ManagedFile(ManagedFileOwner& patcher, std::string name,
              std::optional<std::filesystem::path> installBase = std::nullopt,
              std::optional<std::string> hash = std::nullopt,
              std::optional<std::string> compHash = std::nullopt,
              std::optional<std::string> dl = std::nullopt,
              std::map<std::string, PatchDescriptor> patches = {});
  ManagedFile(const ManagedFile&) = delete;
  ManagedFile& operator=(const ManagedFile&) = delete;

  void ensureDirectoriesExist();
  // The HEAD pass: asks every mirror of the snapshot for the download's size, one after the
  // other. Runs in the constructor unless the owner batches the pass for all its files.
  void preloadHeaders();
  // This file's part of a batched HEAD pass (entry `index` of the names asked): logs it as
  // preloadHeaders would, removes the mirrors this file's requests failed, and takes the size
  // from the last mirror, in list order, that answered with a 2xx. Fails like preloadHeaders on a
  // reply without a usable Content-Length.
  void takeHeadPass(const std::vector<std::string>& mirrors, const HeadBatchResult& pass,
                    std::size_t index);
  // Leaves a good file alone, patches a known older one, downloads it whole otherwise.
  void update();
  // Downloads the whole file from the first mirror that delivers it. Throws when none did; a
  // failure of the local disk ends it at once.
  void obtainFresh();
  // The digest of the file on disk. One made earlier in the run is taken while the file's size
  // and last write are still those seen when it was made; otherwise the file is read again.
  std::string currentHash(bool force = false);
  // Whether update() will download or patch: the file is missing or its digest is not the
  // expected one. Hashes the file once (the digest is kept for update). A file that cannot be
  // examined counts as needing a transfer.
  bool needsTransfer();
  // Computes the file's current digest before `update` runs, so that update takes it instead of
  // reading the file again. Leaves none when the file is missing or cannot be read, or when
  // `stop` is set (or the process starts closing) before the end: update reads it itself then.
  // Called at most once, by one thread, and never while update runs.
  void hashAhead(const std::atomic<bool>& stop);
  // Whether the digest made so far (by hashAhead) is the expected one: the file needs no
  // request. False for a file not hashed, missing or unreadable.
  bool seenUpToDate() const;
  // This file's part of the run's progress: the announced download size when the mirrors were
  // asked, else (a file found right) its size on disk.
  std::uint64_t progressSize() const;
  std::optional<PatchDescriptor> getPatch();
  void doPatch(const PatchDescriptor& descriptor);

  // SHA-1 of a file's whole content, read in pieces of 131072 bytes into one buffer.
  static std::string hashFile(const std::filesystem::path& path);

  const std::string& name() const { return name_; }
  const std::optional<std::filesystem::path>& loc() const { return loc_; }
  const std::string& dl() const { return dl_; }
  const std::optional<std::string>& compHash() const { return compHash_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t downloaded() const;

 private:
  // Takes the size a mirror announced; only a 2xx answer is about the file.
  void takeAnnouncedSize(const std::string& mirror, long status,
                         const std::optional<std::string>& contentLength, const std::string& url);
  // What a transfer for this file needs; valid while the file lives.
  TransferTarget transferTarget();
  DownloadedCount downloadedCount();
  // One mirror's HEAD answer: a busy mirror's wait is noted, a 2xx answer's size taken.
  void takeHeadAnswer(const std::string& mirror, const HeadAnswer& answer);
  void blameHeadFailure(const std::string& mirror, const std::exception_ptr& failure);
  void askSizeUnlessAsked();

  ManagedFileOwner& patcher_;
  std::string name_;
  Logger log_;
  std::optional<std::filesystem::path> installBase_;
  std::optional<std::filesystem::path> loc_;
  std::optional<std::string> hash_;
  std::optional<std::string> compHash_;
  std::string dl_;
  std::map<std::string, PatchDescriptor> patches_;
  std::uint64_t size_ = 0;
  std::map<std::string, std::uint64_t> announcedSizes_;  // per mirror, from 2xx answers only
  std::atomic<std::uint64_t> downloaded_{0};
  // The content last read and its stamp, and whether the mirrors were asked for this file's
  // size (its own HEAD pass or the run's).
  FileFindings findings_;
};

}  // namespace fzw
