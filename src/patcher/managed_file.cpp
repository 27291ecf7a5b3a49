#include "patcher/managed_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "net/http_client.h"
#include "net/transport_error.h"
#include "patcher/bspatch.h"
#include "patcher/bzip2_error.h"
#include "patcher/bzip2_stream_decoder.h"
#include "patcher/hash_mismatch_exception.h"
#include "patcher/managed_file_owner.h"
#include "patcher/partial_download.h"
#include "patcher/patch_progress.h"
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

// A mirror that cannot go on from the partial's end; the download starts again from byte 0.
struct RestartFromZero {
  std::string why;
};

// A body longer than its bound: that mirror fails for this file, and the bytes are not kept.
class BodyOverBound : public TransportError {
 public:
  using TransportError::TransportError;
};

std::uint64_t parseDecimal(const std::string& text, std::size_t begin, std::size_t end) {
  if (begin >= end || end - begin > 19) throw std::invalid_argument("not a byte position");
  std::uint64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') throw std::invalid_argument("not a byte position");
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return value;
}

// Empty when `value` is exactly "bytes <first>-<total - 1>/<total>"; otherwise why not.
std::string checkContentRange(const std::optional<std::string>& value, std::uint64_t first,
                              std::uint64_t total) {
  if (!value) return "no Content-Range";
  const std::string& text = *value;
  const std::string prefix = "bytes ";
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (text.rfind(prefix, 0) != 0 || dash == std::string::npos || slash == std::string::npos ||
      slash < dash) {
    return "Content-Range \"" + text + "\"";
  }
  try {
    const std::uint64_t from = parseDecimal(text, prefix.size(), dash);
    const std::uint64_t to = parseDecimal(text, dash + 1, slash);
    const std::uint64_t length = parseDecimal(text, slash + 1, text.size());
    if (from == first && length == total && to + 1 == total) return std::string();
  } catch (const std::invalid_argument&) {
  }
  return "Content-Range \"" + text + "\" for byte " + std::to_string(first) + " of " +
         std::to_string(total);
}

}  // namespace

namespace transfer_bounds {

std::uint64_t wholeBody(std::uint64_t announcedSize) {
  if (announcedSize == 0) return HttpClient::kUnlimited;
  return saturatingAdd(saturatingAdd(announcedSize, announcedSize / 100), 64 * 1024);
}

std::uint64_t patchBody(std::uint64_t announcedSize) {
  if (announcedSize == 0) return HttpClient::kUnlimited;
  return saturatingAdd(saturatingAdd(announcedSize, announcedSize), 1024 * 1024);
}

std::uint64_t decodedPatch(std::uint64_t compressedSoFar) {
  const std::uint64_t times4 =
      compressedSoFar > HttpClient::kUnlimited / 4 ? HttpClient::kUnlimited : compressedSoFar * 4;
  return saturatingAdd(times4, 1024 * 1024);
}

}  // namespace transfer_bounds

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
  PartialDownload partial(patcher_.partialsDirectory(), compHash_, dl_);
  // At most two rounds: a resumed attempt that cannot go on, or that gives a wrong file, is
  // followed by one whole download; that one keeps the Part's rules.
  for (int round = 0;; ++round) {
    const std::uint64_t held = round == 0 ? resumableBytes(partial) : 0;
    bool resumed = false;
    try {
      receiveWhole(url, partial, held, resumed);
      partial.discard();
      return;
    } catch (const RestartFromZero& restart) {
      log_.info("Mirror " + mirror + " cannot go on after byte " + std::to_string(held) + " (" +
                restart.why + "); downloading from the start...");
      partial.discard();
    } catch (const HashMismatchException&) {
      partial.discard();
      if (!resumed) throw;
      log_.warning("The resumed download gave a wrong file; downloading it whole...");
    } catch (const Bzip2Error&) {
      partial.discard();
      if (!resumed) throw;
      log_.warning("The kept part of the download is damaged; downloading it whole...");
    } catch (const BodyOverBound&) {
      partial.discard();
      throw;
    } catch (...) {
      // Cut off: the bytes so far stay for the next mirror or the next run.
      partial.keep(transfer_bounds::kPartialsBudget);
      throw;
    }
  }
}

std::uint64_t ManagedFile::resumableBytes(PartialDownload& partial) {
  const std::uint64_t held = partial.heldBytes();
  if (held == 0) return 0;
  // Without a size to check the mirror's answer against, or with a partial that cannot be a
  // prefix of the announced body, the partial is of no use.
  if (size_ == 0 || held >= size_) {
    partial.discard();
    return 0;
  }
  return held;
}

void ManagedFile::receiveWhole(const std::string& url, PartialDownload& partial, std::uint64_t held,
                               bool& resumed) {
  const StagingPlace staging = stagingPlace();
  // Created with the first decoded byte, so that a refused connection leaves no file behind.
  std::optional<platform::UniqueFile> temporary;
  bool bodyArrived = false;
  const auto dropTemporary = [&] {
    if (!temporary) return;
    temporary->closeQuietly();
    removeQuietly(temporary->path());
    temporary.reset();
  };
  try {
    auto digest = std::make_unique<Sha1Digest>();
    const auto sink = [&](const char* data, std::size_t size) {
      if (!temporary) temporary = platform::UniqueFile::create(staging.directory, kTempPrefix);
      digest->update(data, size);
      temporary->write(data, size);
    };
    auto decoder = std::make_unique<Bzip2StreamDecoder>(sink);
    if (held > 0) {
      // Replayed before the request, so that the connection never waits on the decoder.
      resumed = true;  // from here on, a wrong result is the partial's fault
      try {
        partial.replay(held,
                       [&](const char* data, std::size_t size) { decoder->feed(data, size); });
      } catch (const fs::filesystem_error& failure) {
        throw RestartFromZero{failure.what()};
      }
    }
    const std::uint64_t bound = transfer_bounds::wholeBody(size_);
    std::uint64_t bodyStart = 0;  // offset of the first byte this reply sends
    std::uint64_t received = 0;
    HttpClient::StreamOptions options;
    options.rangeStart = held;
    options.onResponse = [&](const HttpReply& reply) {
      if (held == 0) return partial.startOver();
      if (reply.status == 206) {
        const std::string why = checkContentRange(reply.header("content-range"), held, size_);
        if (!why.empty()) throw RestartFromZero{why};
        // Bytes kept from an earlier run were not counted in this one.
        const std::uint64_t counted = downloaded_.load(std::memory_order_relaxed);
        if (counted < held) downloaded_.fetch_add(held - counted, std::memory_order_relaxed);
        partial.continueAfterHeld();
        bodyStart = held;
        return;
      }
      if (reply.status != 200) throw RestartFromZero{"status " + std::to_string(reply.status)};
      // A server that ignores Range sends the whole body: take it from its first byte.
      resumed = false;
      dropTemporary();
      digest = std::make_unique<Sha1Digest>();
      decoder = std::make_unique<Bzip2StreamDecoder>(sink);
      partial.startOver();
    };
    const auto start = std::chrono::steady_clock::now();
    patcher_.client().getStreamed(
        url,
        [&](const char* chunk, std::size_t size) {
          if (size > bound - std::min(bound, bodyStart + received)) {
            throw BodyOverBound(url, "the body passes " + std::to_string(bound) +
                                         " bytes, the size the mirrors announced and a margin");
          }
          bodyArrived = true;
          received += size;
          partial.append(chunk, size);
          const std::uint64_t total = downloaded_.fetch_add(size, std::memory_order_relaxed) + size;
          decoder->feed(chunk, size);
          patcher_.reportSpeed(*this, speedFigure(held > 0 ? received : total, start));
        },
        options);
    patcher_.removeSpeed(*this);
    // An empty result still gives an (empty) file, if its digest is right.
    if (!temporary) temporary = platform::UniqueFile::create(staging.directory, kTempPrefix);
    temporary->close();
    verifyDigest(*hash_, digest->hexDigest(), "Hash mismatch, expected ");
    platform::replaceFile(temporary->path(), *loc_, staging.directory);
  } catch (...) {
    // A failed download is left in the temporary directory, but never in the game folder; a file
    // that holds only replayed bytes is no download at all (the partial still has them).
    if (staging.besideTarget || !bodyArrived) dropTemporary();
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
  std::uint64_t received = 0;
  // Past its bound a patch is treated as a wrong one: the whole file is downloaded instead.
  const auto refuse = [&](const std::string& what) {
    log_.warning("Patch refused: " + what);
    throw HashMismatchException();
  };
  Bzip2StreamDecoder decoder([&](const char* data, std::size_t size) {
    const std::uint64_t limit = transfer_bounds::decodedPatch(received);
    if (size > limit - std::min<std::uint64_t>(limit, patch.size())) {
      refuse("it decompresses to more than " + std::to_string(limit) + " bytes");
    }
    patchDigest.update(data, size);
    patch.insert(patch.end(), data, data + size);
  });
  const std::uint64_t bound = transfer_bounds::patchBody(size_);
  const auto start = std::chrono::steady_clock::now();
  patcher_.client().getStreamed(url, [&](const char* chunk, std::size_t size) {
    if (size > bound - std::min(bound, received)) {
      refuse("it is longer than " + std::to_string(bound) + " bytes");
    }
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
