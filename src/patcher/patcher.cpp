#include "patcher/patcher.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/process_closing.h"
#include "core/settings.h"
#include "core/shutdown_blocker.h"
#include "core/texts.h"
#include "net/http_client.h"
#include "net/transport_error.h"
#include "patcher/manifest_entry.h"
#include "patcher/patch_progress.h"
#include "patcher/pre_hashing.h"
#include "patcher/room_check.h"
#include "patcher/transfer_support.h"
#include "patcher/worker_pool.h"
#include "platform/file_attributes.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/staged_leftovers.h"
#include "platform/staging_directory.h"

namespace fzw {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kSpeedReportInterval = std::chrono::milliseconds(500);
// Far above any real document, far below what would hurt: a list of a few addresses, and a
// manifest of some tens of thousands of entries.
constexpr std::uint64_t kMirrorListLimit = 1024 * 1024;
constexpr std::uint64_t kManifestLimit = 64 * 1024 * 1024;
// When the processor count is unknown: enough to overlap one transfer with another.
constexpr unsigned kFallbackThreads = 2;
// A transfer writes its staged file at least every wait limit (20 s); a staged file nobody has
// written for an hour belongs to a run that died.
constexpr std::chrono::seconds kSharedLeftoverQuiet{3600};

// Runs whose workers are busy, and whether the process is ending (see waitForPatchWorkers).
struct WorkerRegistry {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  bool closing = false;
};

WorkerRegistry& workerRegistry() {
  static auto* registry = new WorkerRegistry();  // outlives every thread
  return *registry;
}

// Registers a run's workers for the duration of the pool; refused once the process is ending.
class RunningWorkers {
 public:
  RunningWorkers() {
    auto& registry = workerRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    admitted_ = !registry.closing && !ProcessClosing::started();
    if (admitted_) ++registry.running;
  }
  ~RunningWorkers() {
    if (!admitted_) return;
    auto& registry = workerRegistry();
    {
      std::lock_guard<std::mutex> lock(registry.mutex);
      --registry.running;
    }
    registry.idle.notify_all();
  }
  RunningWorkers(const RunningWorkers&) = delete;
  RunningWorkers& operator=(const RunningWorkers&) = delete;
  bool admitted() const { return admitted_; }

 private:
  bool admitted_ = false;
};

unsigned workerCount(const PatcherOptions& options) {
  if (options.maxThreads != 0) return options.maxThreads;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors != 0 ? processors : kFallbackThreads;
}

std::string httpsAddress(const std::string& host, const std::string& path) {
  return "https://" + host + path;
}

std::optional<fs::path> stagingDirectory() {
  if (!platform::kIsWindows) return std::nullopt;
  return platform::stagingDirectoryFor(true, settings().PatcherBaseDir.u8string(),
                                       fs::temp_directory_path().u8string());
}

std::vector<std::string> parseMirrorList(const std::string& body) {
  const Json document = Json::parse(body);
  if (!document.is_array()) throw std::runtime_error("The mirror list is not a JSON array");
  std::vector<std::string> mirrors;
  for (const Json& entry : document) {
    if (!entry.is_string())
      throw std::runtime_error("The mirror list holds an entry that is not text");
    mirrors.push_back(entry.get<std::string>());
  }
  return mirrors;
}

}  // namespace

Patcher::Patcher(LauncherToGuiQueue& output, PatcherOptions options)
    : maxThreads_(workerCount(options)),
      platform_(getPlatform()),
      output_(output),
      log_(getLogger().child("Patcher")),
      clock_(options.clock ? std::move(options.clock) : PatcherOptions{}.clock),
      beforeHashing_(std::move(options.beforeHashing)),
      diskReserve_(options.diskReserve) {
  log_.info("Patcher base configured to " + settings().PatcherBaseDir.u8string());
  tempdir_ = stagingDirectory();
  client_ = std::make_unique<HttpClient>(
      settings().UserAgent, options.waitLimit,
      HttpClient::MinimumRate{options.minimumBytesPerSecond, options.rateWindow},
      options.transfersHttp2);
  headPassOptions_.userAgent = settings().UserAgent;
  headPassOptions_.limits = {options.waitLimit,
                             {options.minimumBytesPerSecond, options.rateWindow},
                             options.headRequestDeadline};
  headPassOptions_.allowHttp2 = options.headPassHttp2;
  // Closing the window cuts every request of the run short, the HEAD pass's as well.
  closing_ = ProcessClosing::onClosing([client = client_.get()] { client->abort(); });
  mirrorBoard_ = std::make_unique<MirrorBoard>(fetchMirrors(), options.mirrorBoard);
  mirrorBoard_->setWaitingObserver(
      [this](std::optional<std::chrono::system_clock::time_point> nextTry) {
        showMirrorsBusy(nextTry);
      });
  manifest_ = fetchManifest();
  sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {std::string(texts::GUI_CheckingForUpdates)}));
  createFiles();
  tally_.resetFilesDone();
  totalSize_ = 0;
  for (const auto& file : files_) totalSize_ = saturatingAdd(totalSize_, file->progressSize());
  speeds_.clear();
  lastSpeedUpdate_.reset();
  prepareStagingDirectory();
}

Patcher::~Patcher() = default;

void Patcher::createFiles() {
  if (!manifest_.isObject()) throw std::runtime_error("The patch manifest is not a JSON object");
  for (const auto& [name, json] : manifest_.entries()) {
    std::optional<ManifestEntry> entry = ManifestEntry::read(json, name, platform_);
    if (!entry) continue;
    files_.push_back(std::make_unique<ManagedFile>(
        // The game folder as it was named at start: a game launch changes the working
        // directory, after which a relative base would name a folder inside the game folder.
        *this, name, gameFolder(), std::move(entry->hash), std::move(entry->compHash),
        std::move(entry->dl), std::move(entry->patches)));
  }
  runHeadPass();
}

void Patcher::runHeadPass() {
  // A mirror that an earlier run of the process was told is busy is not asked before its time,
  // the size pass included: the transfers wait for it.
  std::vector<std::string> mirrors;
  for (std::string& mirror : mirrorSnapshot()) {
    if (!mirrorBoard_->busyUntil(mirror)) mirrors.push_back(std::move(mirror));
  }
  std::vector<ManagedFile*> toHash;
  toHash.reserve(files_.size());
  for (const auto& file : files_) toHash.push_back(file.get());
  // Where each file's name went in the pass (its row of the answers); kNotAsked for a file that
  // is right on disk. Each hashing thread writes the entries of its own files.
  constexpr std::uint32_t kNotAsked = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> positions(files_.size(), kNotAsked);
  HeadNameFeed stale;
  PreHashing::Hooks hooks;
  if (beforeHashing_)
    hooks.beforeFile = [this](std::size_t index) { beforeHashing_(*files_[index]); };
  // A file whose digest says it needs work is asked at the mirrors at once, while the others
  // are still being hashed; a file that is right costs no request.
  hooks.fileDone = [this, &positions, &stale](std::size_t index) {
    ManagedFile& file = *files_[index];
    if (!file.seenUpToDate()) positions[index] = static_cast<std::uint32_t>(stale.add(file.dl()));
  };
  hooks.allDone = [&stale] { stale.close(); };
  PreHashing hashing(std::move(toHash), maxThreads_, std::move(hooks));
  const HeadBatchResult pass = HeadBatch(headPassOptions_).run(mirrors, stale);
  hashing.finish();
  // In manifest order, so that each file's log lines stay together.
  for (std::size_t index = 0; index < files_.size(); ++index) {
    if (positions[index] != kNotAsked) files_[index]->takeHeadPass(mirrors, pass, positions[index]);
  }
}

void Patcher::prepareStagingDirectory() {
  if (!tempdir_) {
    // The system's temporary folder is shared with other programs, other users and launchers
    // of other game folders: only what nobody has written for a while is taken as left over.
    std::error_code noTemporaryFolder;
    const fs::path shared = fs::temp_directory_path(noTemporaryFolder);
    if (!noTemporaryFolder) {
      platform::removeStagedLeftovers(shared, transfer_support::kTempPrefix, kSharedLeftoverQuiet);
    }
    return;
  }
  if (platform::isDirectory(*tempdir_)) {
    // Only this game folder's launcher stages here, and one runs at a time.
    platform::removeStagedLeftovers(*tempdir_, transfer_support::kTempPrefix,
                                    std::chrono::seconds(0));
    return;
  }
  // Throws when the path exists as something else or cannot be created.
  platform::createDirectory(*tempdir_);
  platform::setHiddenAttribute(*tempdir_);  // a failure leaves the folder merely visible
}

std::vector<std::string> Patcher::fetchMirrors() {
  log_.info("Obtaining available mirrors...");
  sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {std::string(texts::GUI_FetchingMirrors)}));
  const Settings& s = settings();
  const std::string sources[] = {httpsAddress(s.WebHost, "/api/mirrors"),
                                 httpsAddress(s.ContentHost, "/mirrors.txt"),
                                 httpsAddress(s.DownloadHost, "/patches/")};
  std::exception_ptr lastFailure;
  for (const std::string& source : sources) {
    std::string body;
    try {
      body = client_->get(source, kMirrorListLimit).body;
    } catch (const TransportError&) {
      log_.exception("Error fetching from " + source, std::current_exception());
      lastFailure = std::current_exception();
      continue;
    }
    return parseMirrorList(body);  // a body that is not JSON ends the fetch at once
  }
  log_.warning("Unable to successfully fetch mirrors from any source");
  std::rethrow_exception(lastFailure);
}

PatchManifest Patcher::fetchManifest() {
  log_.info("Fetching patch manifest...");
  sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {std::string(texts::GUI_FetchingManifest)}));
  std::string body;
  try {
    body = client_
               ->get(httpsAddress(settings().ContentHost, "/content/patchmanifest.txt"),
                     kManifestLimit)
               .body;
  } catch (const TransportError&) {
    log_.exception("Error loading patch manifest", std::current_exception());
    throw;
  }
  return PatchManifest::parse(body);
}

void Patcher::run() {
  log_.info("Running patcher.");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tally_.resetFilesDone();
    filesFailed_ = 0;
    speeds_.clear();
    lastSpeedUpdate_.reset();
  }
  RunningWorkers registration;
  if (registration.admitted()) {
    const ShutdownBlocker writing("a patch run writes the game files");
    WorkerPool pool(maxThreads_, "Patcher-");
    checkRoom(pool);
    for (const auto& file : files_) {
      ManagedFile* task = file.get();
      pool.submit([this, task] { patch(*task); });
    }
    pool.waitAll();
  } else {
    log_.info("The launcher is closing; no file is updated.");
  }
  log_.info("Patching concluded.");
}

void Patcher::checkRoom(WorkerPool& pool) {
  // Each file's digest was made when the run was built; a file written since is hashed again on
  // the workers (each digest is kept for its update). Then what the transfers will write at least
  // (each file's announced download) is set against the free space of the filesystems they write
  // to: staged files go to the target's filesystem.
  std::vector<char> needed(files_.size(), 0);
  for (std::size_t index = 0; index < files_.size(); ++index) {
    pool.submit([this, &needed, index] {
      if (!ProcessClosing::started()) needed[index] = files_[index]->needsTransfer();
    });
  }
  pool.waitAll();
  RoomCheck room(gameFolder(), diskReserve_);
  for (std::size_t index = 0; index < files_.size(); ++index) {
    if (needed[index]) room.add(files_[index]->loc()->parent_path(), files_[index]->size());
  }
  room.verify();
}

void Patcher::patch(ManagedFile& file) {
  // A file not yet started when the window closed is left as it is.
  if (ProcessClosing::started()) return;
  try {
    file.update();
  } catch (...) {
    log_.exception("Update of " + file.name() + " failed", std::current_exception());
    std::lock_guard<std::mutex> lock(mutex_);
    ++filesFailed_;
    return;
  }
  tally_.addFileDone();
  updateProgress(true);
}

void Patcher::updateProgress(bool flush) {
  if (flush) {
    // The backlog of progress goes, but the newest status text stays: the window must not keep
    // saying that the mirrors are busy once the wait is over.
    std::optional<LauncherMessage> newestStatus;
    for (LauncherMessage& dropped : output_.drain()) {
      if (dropped.code == LAUNCHER_STATUS) newestStatus = std::move(dropped);
    }
    if (newestStatus) sendOutput(std::move(*newestStatus));
  }
  double speedSum = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An entry per transfer under way (and per transfer that broke off), not per file.
    for (const auto& entry : speeds_) speedSum += entry.second;
  }
  const ProgressTally::Totals totals = tally_.totals();
  const std::int64_t percent =
      progressPercent(totals.downloaded, totalSize_, totals.filesDone, files_.size());
  sendOutput(LauncherMessage::with(
      LAUNCHER_PROGRESS, {percent, progressText(totals.filesDone, files_.size(), speedSum / 8)}));
}

void Patcher::reportSpeed(const std::string& fileName, double speed) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    speeds_[fileName] = speed;
    const auto now = clock_();
    if (!lastSpeedUpdate_ || now - *lastSpeedUpdate_ >= kSpeedReportInterval) {
      lastSpeedUpdate_ = now;
      post = true;
    }
  }
  if (post) updateProgress();
}

void Patcher::removeSpeed(const std::string& fileName) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    speeds_.erase(fileName);
  }
  updateProgress();
}

std::optional<fs::path> Patcher::partialsDirectory() const {
  // The staging directory is removed with each run, and the system's temporary directory may be
  // emptied at boot and is shared with other users; the game folder is neither.
  return gameFolder() / ".partial";
}

void Patcher::showMirrorsBusy(std::optional<std::chrono::system_clock::time_point> nextTry) {
  const std::string text =
      nextTry ? texts::mirrorsBusy(*nextTry) : std::string(texts::GUI_CheckingForUpdates);
  sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {text}));
}

std::size_t Patcher::filesDone() {
  return tally_.totals().filesDone;
}

std::size_t Patcher::filesFailed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return filesFailed_;
}

void Patcher::sendOutput(LauncherMessage message) {
  try {
    output_.put(std::move(message));
  } catch (...) {
    // A message that cannot be queued is dropped.
  }
}

void Patcher::deleteRun() {
  client_->close();
  if (tempdir_) {
    std::error_code ignored;
    platform::removeAll(*tempdir_, ignored);
  }
}

bool waitForPatchWorkers(std::chrono::milliseconds limit) {
  auto& registry = workerRegistry();
  std::unique_lock<std::mutex> lock(registry.mutex);
  registry.closing = true;
  return registry.idle.wait_for(lock, limit, [&registry] { return registry.running == 0; });
}

}  // namespace fzw
