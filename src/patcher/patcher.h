#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/launcher_queues.h"
#include "core/log.h"
#include "core/process_closing.h"
#include "net/head_batch.h"
#include "patcher/known_directories.h"
#include "patcher/managed_file.h"
#include "patcher/managed_file_owner.h"
#include "patcher/patch_manifest.h"
#include "patcher/patcher_options.h"
#include "patcher/progress_tally.h"

namespace fzw {

class HttpClient;
class WorkerPool;

// One patch run: fetches the mirror list and the patch manifest, creates a managed file for
// every game file of this platform and hashes them (each file that is missing or stale asks the
// mirrors for its size), then updates them all on a pool of worker threads while posting status,
// percentage and speed to the window.
//
// Built, run and deleted on the launcher thread. While it runs, the mirror list, the speed table
// and the throttle time are guarded by one lock; each file's byte count is atomic and adds to
// the run's tally, which keeps the totals a progress report shows.
class Patcher final : public ManagedFileOwner {
 public:
  // Builds the whole run, every file hashed and every HEAD request included. Throws when the run
  // cannot be built.
  explicit Patcher(LauncherToGuiQueue& output, PatcherOptions options = {});
  ~Patcher() override;

  // Updates every file; returns when every task has ended. A file whose update fails is
  // logged and counted in filesFailed(); the others go on. Throws NotEnoughRoom, before any
  // transfer, when the files to download or patch cannot fit on the disk.
  void run();
  // One worker's task for one file.
  void patch(ManagedFile& file);
  // Posts one progress message; `flush` first drops every message still waiting in `output`.
  void updateProgress(bool flush = false);

  void reportSpeed(const std::string& fileName, double speed) override;
  void removeSpeed(const std::string& fileName) override;
  std::optional<std::filesystem::path> tempdir() const override { return tempdir_; }
  // ".partial" in the game folder: unlike the staging directory it outlives the run.
  std::optional<std::filesystem::path> partialsDirectory() const override;
  HttpClient& client() override { return *client_; }
  DiskReserve diskReserve() const override { return diskReserve_; }
  MirrorBoard& mirrorBoard() override { return *mirrorBoard_; }
  bool batchesHeadPass() const override { return true; }
  ProgressTally* progressTally() override { return &tally_; }
  KnownDirectories* knownDirectories() override { return &knownDirectories_; }

  std::vector<std::string> fetchMirrors();
  PatchManifest fetchManifest();
  void sendOutput(LauncherMessage message);
  // Releases the run's outside resources: closes the client and removes the staging
  // directory with everything in it, ignoring failures.
  void deleteRun();

  unsigned maxThreads() const { return maxThreads_; }
  const std::string& platform() const { return platform_; }
  const PatchManifest& manifest() const { return manifest_; }
  const std::vector<std::unique_ptr<ManagedFile>>& files() const { return files_; }
  std::uint64_t totalSize() const { return totalSize_; }
  std::size_t filesDone();
  // Files whose update failed in this run: the game must not start with them.
  std::size_t filesFailed();

 private:
  void createFiles();
  // Hashes every file on threads of its own; a file found missing or stale is asked at every
  // mirror for its size as soon as its digest is made, many requests in flight, while the others
  // are hashed. Then hands each asked file its part in manifest order (so each file's log lines
  // stay together). A file that is right costs no request.
  void runHeadPass();
  void prepareStagingDirectory();
  // While files wait for busy mirrors, the status line says when the next try is.
  void showMirrorsBusy(std::optional<std::chrono::system_clock::time_point> nextTry);
  // Hashes the files on `pool` and throws NotEnoughRoom when what must be written does not fit.
  void checkRoom(WorkerPool& pool);

  unsigned maxThreads_;
  std::string platform_;
  LauncherToGuiQueue& output_;
  Logger log_;
  std::function<std::chrono::steady_clock::time_point()> clock_;  // the speed throttle's time
  std::optional<std::filesystem::path> tempdir_;
  std::unique_ptr<HttpClient> client_;
  HeadBatchOptions headPassOptions_;
  std::function<void(const ManagedFile&)> beforeHashing_;
  DiskReserve diskReserve_;
  std::unique_ptr<MirrorBoard> mirrorBoard_;
  PatchManifest manifest_;
  std::vector<std::unique_ptr<ManagedFile>> files_;
  std::uint64_t totalSize_ = 0;
  std::map<std::string, double> speeds_;
  std::optional<std::chrono::steady_clock::time_point> lastSpeedUpdate_;
  ProgressTally tally_;
  KnownDirectories knownDirectories_;
  std::size_t filesFailed_ = 0;
  std::mutex mutex_;                      // guards filesFailed_, speeds_ and lastSpeedUpdate_
  ProcessClosing::Subscription closing_;  // last: gone before the client it aborts
};

// Blocks until the workers of a patch run in progress have ended, or `limit` has passed; a run
// that has not started its workers yet will not start them. Returns whether they ended. The
// process calls it after the window has closed (which cut the run's transfers short), so that
// a file whose new content is complete is renamed into place before the process ends; a game
// file is replaced by one rename, so even a process that ends earlier leaves none torn.
bool waitForPatchWorkers(std::chrono::milliseconds limit);

}  // namespace fzw
