#include "patcher/managed_file.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "net/http_client.h"
#include "net/transport_error.h"
#include "patcher/bspatch.h"
#include "patcher/bzip2_stream_decoder.h"
#include "patcher/hash_mismatch_exception.h"
#include "patcher/managed_file_owner.h"
#include "patcher/sha1_digest.h"
#include "platform/file_replace.h"
#include "platform/input_file.h"
#include "platform/unique_file.h"

namespace fzw {

namespace fs = std::filesystem;

// Where a new file is written before it is renamed into place.
struct StagingPlace {
  fs::path directory;
  // True when the file is staged in the game folder itself, because the temporary directory
  // lies on another filesystem and a rename from there would not be atomic (or would fail).
  bool besideTarget = false;
};

namespace {

constexpr std::size_t kHashBufferSize = 131072;
constexpr const char* kTempPrefix = "fzw-";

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

// An address that cannot be formed from a mirror fails like the mirror itself.
std::string addressOn(const std::string& mirror, const std::string& name) {
  try {
    return HttpClient::resolve(mirror, name);
  } catch (const std::invalid_argument& failure) {
    throw TransportError(mirror, failure.what());
  }
}

// The figure the speed table holds: whole bytes per second, divided by 100000.
double speedFigure(std::uint64_t bytes, std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (seconds <= 0) return 0.0;
  return std::floor(static_cast<double>(bytes) / seconds) / 100000.0;
}

ByteBuffer readWholeFile(const fs::path& path) {
  platform::InputFile file(path);
  const std::uint64_t length = file.size();
  if (length > std::numeric_limits<std::size_t>::max()) {
    throw std::runtime_error("File too large to patch: " + path.u8string());
  }
  ByteBuffer content(static_cast<std::size_t>(length));
  file.readExactly(content.data(), content.size());
  return content;
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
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
  for (const std::string& component : components) {
    directory /= fs::u8path(component);
    // Creates the install base too when it is missing; a component that exists as a file
    // makes this throw.
    if (!fs::is_directory(directory)) fs::create_directories(directory);
  }
}

void ManagedFile::logMirrorFailure(const std::string& mirror) {
  log_.exception("Mirror " + mirror + " failed integrity checks, removing...",
                 std::current_exception());
  patcher_.removeMirror(mirror);
}

void ManagedFile::preloadHeaders() {
  log_.info("Requesting HEAD...");
  for (const std::string& mirror : patcher_.mirrorSnapshot()) {
    HttpReply reply;
    std::string url;
    try {
      url = addressOn(mirror, dl_);
      reply = patcher_.client().head(url);
    } catch (const TransportError&) {
      logMirrorFailure(mirror);
      continue;
    }
    // Every mirror is asked; the last one that answers sets the size.
    size_ = parseContentLength(reply.header("content-length"), url);
  }
}

void ManagedFile::takeHeadPass(const std::vector<std::string>& mirrors, const HeadBatchResult& pass,
                               std::size_t index) {
  log_.info("Requesting HEAD...");
  const auto& answers = pass.answers.at(index);
  for (std::size_t mirror = 0; mirror < mirrors.size(); ++mirror) {
    if (const auto& answer = answers.at(mirror)) {
      size_ = parseContentLength(answer->contentLength, answer->url);
    } else if (const HeadMirrorFailure* failure = pass.failureAt(mirror, index)) {
      log_.exception("Mirror " + mirrors[mirror] + " failed integrity checks, removing...",
                     failure->failure);
      patcher_.removeMirror(mirrors[mirror]);
    }
  }
}

void ManagedFile::update() {
  if (!loc_)
    throw std::runtime_error("Cannot update a ManagedFile that has no filesystem location");
  if (!hash_ || hash_->empty()) {
    throw std::runtime_error("Cannot update a ManagedFile that doesn't know its hash");
  }
  if (!fs::exists(*loc_)) {
    log_.info("File did not exist, downloading fresh...");
    obtainFresh();
    log_.info("Downloaded fresh.");
    return;
  }
  if (*hash_ == currentHash()) {
    log_.info("File is up to date.");
    downloaded_ = size_;
    return;
  }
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
  }
  log_.info("Patched file.");
  downloaded_ = size_;
}

void ManagedFile::obtainFresh() {
  for (const std::string& mirror : patcher_.mirrorSnapshot()) {
    try {
      downloadFrom(mirror);
      return;
    } catch (const TransportError&) {
      logMirrorFailure(mirror);
    }
  }
  // Returning here would count a file that is still missing or old as done.
  throw std::runtime_error("No mirror could deliver " + name_ + "; the file was not updated");
}

StagingPlace ManagedFile::stagingPlace() const {
  const fs::path temporary = patcher_.tempdir().value_or(fs::temp_directory_path());
  fs::path targetDirectory = loc_->parent_path();
  if (targetDirectory.empty()) targetDirectory = ".";
  if (platform::sameFilesystem(temporary, targetDirectory)) return {temporary, false};
  return {targetDirectory, true};
}

void ManagedFile::verifyDigest(const std::string& expected, const std::string& actual,
                               const char* mismatchText) const {
  if (actual == expected) return;
  log_.warning(mismatchText + expected + ", got " + actual);
  throw HashMismatchException();
}

void ManagedFile::downloadFrom(const std::string& mirror) {
  const std::string url = addressOn(mirror, dl_);
  const StagingPlace staging = stagingPlace();
  platform::UniqueFile temporary = platform::UniqueFile::create(staging.directory, kTempPrefix);
  try {
    Sha1Digest digest;
    Bzip2StreamDecoder decoder([&](const char* data, std::size_t size) {
      digest.update(data, size);
      temporary.write(data, size);
    });
    const auto start = std::chrono::steady_clock::now();
    patcher_.client().getStreamed(url, [&](const char* chunk, std::size_t size) {
      const std::uint64_t total = downloaded_.fetch_add(size, std::memory_order_relaxed) + size;
      decoder.feed(chunk, size);
      patcher_.reportSpeed(*this, speedFigure(total, start));
    });
    patcher_.removeSpeed(*this);
    temporary.close();
    verifyDigest(*hash_, digest.hexDigest(), "Hash mismatch, expected ");
    platform::replaceFile(temporary.path(), *loc_, staging.directory);
  } catch (...) {
    // A failed download is left in the temporary directory, but never in the game folder.
    if (staging.besideTarget) {
      temporary.closeQuietly();
      removeQuietly(temporary.path());
    }
    throw;
  }
}

std::string ManagedFile::hashFile(const fs::path& path) {
  platform::InputFile file(path);
  std::vector<unsigned char> buffer(kHashBufferSize);
  Sha1Digest digest;
  while (const std::size_t got = file.read(buffer.data(), buffer.size())) {
    digest.update(buffer.data(), got);
  }
  return digest.hexDigest();
}

std::string ManagedFile::currentHash(bool force) {
  if (!loc_) {
    throw std::runtime_error(
        "Cannot read contents of a ManagedFile that has no filesystem location");
  }
  if (!cachedHash_ || force) cachedHash_ = hashFile(*loc_);
  return *cachedHash_;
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
  const std::vector<std::string> mirrors = patcher_.mirrorSnapshot();
  // With no mirror left nothing can be patched; returning would report the old file as done.
  if (mirrors.empty()) throw std::runtime_error("No mirror left to fetch the patch for " + name_);
  // A transport failure ends the patch: the failure passes out and the mirror stays listed.
  patchFrom(mirrors.front(), descriptor);
}

void ManagedFile::patchFrom(const std::string& mirror, const PatchDescriptor& descriptor) {
  const std::string url = addressOn(mirror, descriptor.at("filename"));
  std::vector<unsigned char> patch;
  Sha1Digest patchDigest;
  Bzip2StreamDecoder decoder([&](const char* data, std::size_t size) {
    patchDigest.update(data, size);
    patch.insert(patch.end(), data, data + size);
  });
  std::uint64_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  patcher_.client().getStreamed(url, [&](const char* chunk, std::size_t size) {
    received += size;
    decoder.feed(chunk, size);
    patcher_.reportSpeed(*this, speedFigure(received, start));
  });
  patcher_.removeSpeed(*this);
  verifyDigest(descriptor.at("patchHash"), patchDigest.hexDigest(),
               "Patch hash mismatch, expected ");

  ByteBuffer result;
  {
    const ByteBuffer old = readWholeFile(*loc_);
    result = bspatch(old.data(), old.size(), patch.data(), patch.size());
    patch = std::vector<unsigned char>();  // the patch and the old content go before the write
  }
  verifyDigest(*hash_, Sha1Digest::of(result.data(), result.size()), "Hash mismatch, expected ");

  // Written beside the old file and renamed over it, so a crash never leaves a torn file.
  const StagingPlace staging = stagingPlace();
  platform::UniqueFile staged = platform::UniqueFile::create(staging.directory, kTempPrefix);
  try {
    staged.write(result.data(), result.size());
    result.release();
    staged.close();
    platform::replaceFile(staged.path(), *loc_, staging.directory);
  } catch (...) {
    staged.closeQuietly();
    removeQuietly(staged.path());
    throw;
  }
}

}  // namespace fzw
