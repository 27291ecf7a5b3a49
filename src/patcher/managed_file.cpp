#include "patcher/managed_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "codec/bzip2_error.h"
#include "core/process_closing.h"
#include "net/http_client.h"
#include "net/mirror_busy.h"
#include "net/transport_error.h"
#include "patcher/hash_mismatch_exception.h"
#include "patcher/known_directories.h"
#include "patcher/managed_file_owner.h"
#include "patcher/mirror_walk.h"
#include "patcher/patch_download.h"
#include "patcher/progress_tally.h"
#include "patcher/sha1_digest.h"
#include "patcher/transfer_support.h"
#include "patcher/whole_download.h"
#include "platform/file_system.h"
#include "platform/input_file.h"

namespace fzw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBufferSize = 131072;

std::vector<std::string> splitName(const std::string& name) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    components.push_back(name.substr(start, slash - start));
    if (slash == std::string::npos) return components;
    start = slash + 1;
  }
}

bool startsWithDrive(const std::string& name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

// A manifest name must stay below the install base on every system, whatever the mirror sends.
void checkNameStaysInside(const std::string& name) {
  const auto refuse = [&name](const char* why) {
    throw std::invalid_argument("The file name \"" + name + "\" does not lie below the install " +
                                "base (" + why + ")");
  };
  if (name.empty()) refuse("empty");
  if (name.front() == '/') refuse("absolute");
  if (name.find('\\') != std::string::npos) refuse("backslash");
  if (startsWithDrive(name)) refuse("drive letter");
  for (const std::string& component : splitName(name)) {
    if (component.empty()) refuse("empty component");
    if (component == "." || component == "..") refuse("dot component");
  }
}

std::uint64_t parseContentLength(const std::optional<std::string>& value, const std::string& url) {
  if (!value) throw std::runtime_error("No Content-Length in the reply from " + url);
  const std::string& text = *value;
  const bool digitsOnly =
      !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digitsOnly || text.size() > 19) {
    throw std::runtime_error("Content-Length \"" + text + "\" from " + url +
                             " is not a whole number");
  }
  return std::stoull(text);
}

// The SHA-1 of a file's whole content, read in pieces of kHashBufferSize bytes into one buffer;
// none when `stopped` says so before the end. `stamp`, when given, receives the file's stamp as
// it was opened.
std::optional<std::string> digestUnlessStopped(const fs::path& path,
                                               const std::function<bool()>& stopped,
                                               platform::FileStamp* stamp = nullptr) {
  platform::InputFile file(path);
  if (stamp) *stamp = file.stamp();
  std::vector<unsigned char> buffer(kHashBufferSize);
  Sha1Digest digest;
  while (const std::size_t got = file.read(buffer.data(), buffer.size())) {
    if (stopped()) return std::nullopt;
    digest.update(buffer.data(), got);
  }
  return digest.hexDigest();
}

}  // namespace

ManagedFile::ManagedFile(ManagedFileOwner& patcher, std::string name,
                         std::optional<fs::path> installBase, std::optional<std::string> hash,
                         std::optional<std::string> compHash, std::optional<std::string> dl,
                         std::map<std::string, PatchDescriptor> patches)
    : patcher_(patcher),
      name_(std::move(name)),
      log_(getLogger().child("ManagedFile").child(name_)),
      installBase_(std::move(installBase)) {
  if (installBase_) {
    checkNameStaysInside(name_);
    // Manifest names are UTF-8 on every system.
    loc_ = *installBase_ / fs::u8path(name_);
    ensureDirectoriesExist();
  }
  hash_ = std::move(hash);
  compHash_ = std::move(compHash);
  dl_ = dl ? std::move(*dl) : name_;
  patches_ = std::move(patches);
  if (!patcher_.batchesHeadPass()) preloadHeaders();
}

void ManagedFile::ensureDirectoriesExist() {
  if (!installBase_) return;
  std::vector<std::string> components = splitName(name_);
  components.pop_back();
  fs::path directory = *installBase_;
  KnownDirectories* known = patcher_.knownDirectories();
  for (const std::string& component : components) {
    directory /= fs::u8path(component);
    if (known && known->contains(directory)) continue;
    // Creates the install base too when it is missing; a component that exists as a file
    // makes this throw.
    if (!platform::isDirectory(directory)) platform::createDirectories(directory);
    if (known) known->add(directory);
  }
}

void ManagedFile::preloadHeaders() {
  log_.info("Requesting HEAD...");
  findings_.noteSizeAsked();
  for (const std::string& mirror : patcher_.mirrorSnapshot()) {
    HttpReply reply;
    std::string url;
    try {
      url = transfer_support::addressOn(mirror, dl_);
      reply = patcher_.client().head(url);
    } catch (const TransportError&) {
      blameHeadFailure(mirror, std::current_exception());
      continue;
    }
    // Every mirror is asked.
    takeHeadAnswer(mirror, HeadAnswer{url, reply.status, reply.header("content-length"),
                                      reply.header("retry-after")});
  }
}

void ManagedFile::takeAnnouncedSize(const std::string& mirror, long status,
                                    const std::optional<std::string>& contentLength,
                                    const std::string& url) {
  // A mirror that has not got this release yet answers with an error page: its length is not
  // the file's. Of the answers that are the file, the last in list order sets the size.
  if (status < 200 || status > 299) return;
  size_ = parseContentLength(contentLength, url);
  announcedSizes_[mirror] = size_;
}

void ManagedFile::takeHeadPass(const std::vector<std::string>& mirrors, const HeadBatchResult& pass,
                               std::size_t index) {
  log_.info("Requesting HEAD...");
  findings_.noteSizeAsked();
  const auto& answers = pass.answers.at(index);
  for (std::size_t mirror = 0; mirror < mirrors.size(); ++mirror) {
    if (const auto& answer = answers.at(mirror)) {
      takeHeadAnswer(mirrors[mirror], *answer);
    } else if (const HeadMirrorFailure* failure = pass.failureAt(mirror, index)) {
      blameHeadFailure(mirrors[mirror], failure->failure);
    }
  }
}

void ManagedFile::takeHeadAnswer(const std::string& mirror, const HeadAnswer& answer) {
  if (MirrorBusy::isBusyStatus(answer.status)) {
    MirrorWalk::noteBusy(patcher_.mirrorBoard(), log_, mirror,
                         MirrorBusy::ofReply(answer.url, answer.status, answer.retryAfter));
    return;
  }
  takeAnnouncedSize(mirror, answer.status, answer.contentLength, answer.url);
}

void ManagedFile::blameHeadFailure(const std::string& mirror, const std::exception_ptr& failure) {
  // Only a mirror that cannot be reached at all is dropped; a request that went wrong leaves the
  // mirror for the transfers, which learn the size from their own reply.
  try {
    std::rethrow_exception(failure);
  } catch (const TransportError& error) {
    if (error.unreachable()) {
      MirrorWalk::dropUnreachable(patcher_.mirrorBoard(), log_, mirror, failure);
    } else {
      log_.warning("Mirror " + mirror + " did not answer the HEAD request for " + dl_ + ": " +
                   error.what());
    }
  } catch (...) {
    log_.exception("Mirror " + mirror + " did not answer the HEAD request for " + dl_, failure);
  }
}

void ManagedFile::update() {
  if (!loc_)
    throw std::runtime_error("Cannot update a ManagedFile that has no filesystem location");
  if (!hash_ || hash_->empty()) {
    throw std::runtime_error("Cannot update a ManagedFile that doesn't know its hash");
  }
  if (!platform::fileExists(*loc_)) {
    log_.info("File did not exist, downloading fresh...");
    askSizeUnlessAsked();
    obtainFresh();
    log_.info("Downloaded fresh.");
    return;
  }
  if (*hash_ == currentHash()) {
    log_.info("File is up to date.");
    downloadedCount().set(progressSize());
    return;
  }
  askSizeUnlessAsked();
  const std::optional<PatchDescriptor> patch = getPatch();
  if (!patch) {
    log_.info("No patch found! Downloading fresh...");
    obtainFresh();
    log_.info("Downloaded fresh.");
    return;
  }
  log_.info("Patch located! Patching...");
  try {
    doPatch(*patch);
  } catch (const HashMismatchException&) {
    log_.info("Patching failed! Downloading fresh...");
    obtainFresh();
    return;
  } catch (const TransportError&) {
    // No mirror delivered the patch; a file left old would keep the game from starting, so the
    // whole file is asked for instead.
    log_.exception("The patch could not be fetched", std::current_exception());
    log_.info("Patching failed! Downloading fresh...");
    obtainFresh();
    return;
  }
  log_.info("Patched file.");
  downloadedCount().set(size_);
}

void ManagedFile::obtainFresh() {
  // A mirror that cannot be reached is dropped for the run; a reply that is not the file (an
  // error status, a wrong or cut body) is that mirror's copy of this one file at fault: the next
  // mirror is asked, and the mirror stays listed for the other files. A failure of the local disk
  // passes out at once: another mirror would fill the same disk.
  MirrorWalk(patcher_.mirrorBoard(), log_, dl_).run([this](const std::string& mirror) {
    WholeDownload(transferTarget(), dl_, compHash_).from(mirror);
  });
}

std::string ManagedFile::hashFile(const fs::path& path) {
  return *digestUnlessStopped(path, [] { return false; });
}

void ManagedFile::hashAhead(const std::atomic<bool>& stop) {
  if (!loc_) return;
  std::error_code unknown;
  if (!platform::isRegularFile(*loc_, unknown)) return;  // update downloads it, or fails on it
  try {
    const auto stopped = [&stop] {
      return stop.load(std::memory_order_relaxed) || ProcessClosing::started();
    };
    platform::FileStamp stamp;
    if (auto digest = digestUnlessStopped(*loc_, stopped, &stamp))
      findings_.remember(*digest, stamp);
  } catch (const std::exception&) {
    // update reads the file again and reports what fails there, as it always did.
  }
}

bool ManagedFile::seenUpToDate() const {
  return hash_ && findings_.matches(*hash_);
}

std::string ManagedFile::currentHash(bool force) {
  if (!loc_) {
    throw std::runtime_error(
        "Cannot read contents of a ManagedFile that has no filesystem location");
  }
  if (!force && findings_.known()) {
    // A digest made earlier in the run names the file only while nothing has written it since.
    std::error_code unknown;
    const platform::FileStamp now = platform::fileStamp(*loc_, unknown);
    if (!unknown) {
      if (auto digest = findings_.digestIfStill(now)) return *digest;
    }
    log_.info("The file changed since it was hashed; hashing it again.");
  }
  platform::FileStamp stamp;
  const std::string digest = *digestUnlessStopped(
      *loc_, [] { return false; }, &stamp);
  findings_.remember(digest, stamp);
  return digest;
}

void ManagedFile::askSizeUnlessAsked() {
  // A file found right by the run's hashing was not asked about; one that turned stale since
  // asks now, so that its transfer has the size the mirrors announce (and its bound).
  if (!findings_.sizeAsked()) preloadHeaders();
}

std::uint64_t ManagedFile::progressSize() const {
  // A file the mirrors were not asked about is right on disk: its bytes there are its part.
  return findings_.sizeAsked() ? size_ : findings_.size();
}

bool ManagedFile::needsTransfer() {
  if (!loc_ || !hash_) return false;  // update() refuses such a file without writing
  std::error_code failed;
  if (!platform::fileExists(*loc_, failed) || failed) return true;
  try {
    return currentHash() != *hash_;
  } catch (const std::exception&) {
    return true;
  }
}

std::optional<PatchDescriptor> ManagedFile::getPatch() {
  const auto found = patches_.find(currentHash());
  if (found == patches_.end()) return std::nullopt;
  return found->second;
}

void ManagedFile::doPatch(const PatchDescriptor& descriptor) {
  for (const char* key : {"filename", "patchHash", "compPatchHash"}) {
    if (descriptor.count(key) == 0) {
      throw std::runtime_error(
          "Patch descriptor is not fully qualified; it has missing parameters");
    }
  }
  // A mirror without the patch, or busy, or cut off, is handled as for a whole download; when no
  // mirror delivers it, update() downloads the whole file instead. A wrong patch is wrong on every
  // mirror (they all copy one release): the whole file is downloaded at once.
  MirrorWalk(patcher_.mirrorBoard(), log_, descriptor.at("filename"),
             MirrorWalk::WrongBody::EndWalk)
      .run([this, &descriptor](const std::string& mirror) {
        PatchDownload(transferTarget()).from(mirror, descriptor);
      });
}

TransferTarget ManagedFile::transferTarget() {
  return TransferTarget{patcher_, log_,  name_,           *loc_,
                        *hash_,   size_, announcedSizes_, downloadedCount()};
}

DownloadedCount ManagedFile::downloadedCount() {
  return DownloadedCount(downloaded_, patcher_.progressTally());
}

std::uint64_t ManagedFile::downloaded() const {
  if (ProgressTally* tally = patcher_.progressTally()) tally->noteFileCountRead();
  return downloaded_.load(std::memory_order_relaxed);
}

}  // namespace fzw
