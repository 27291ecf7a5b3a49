#include "patcher/partial_download.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/process_closing.h"
#include "net/transport_error.h"
#include "patcher/sha1_digest.h"
#include "platform/file_attributes.h"
#include "platform/file_system.h"

namespace fzw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReplayPiece = 131072;
constexpr const char* kSuffix = ".part";

std::uint64_t sizeOrZero(const fs::path& path) {
  std::error_code failed;
  const std::uint64_t size = platform::fileSize(path, failed);
  return failed ? 0 : size;
}

}  // namespace

PartialDownload::PartialDownload(std::optional<fs::path> directory,
                                 const std::optional<std::string>& compHash, const std::string& dl,
                                 const std::string& name, DiskReserve reserve)
    : reserve_(reserve) {
  if (!directory || !compHash || compHash->empty()) return;
  // A separator that no part can hold keeps ("ab", "c") and ("a", "bc") apart.
  const std::string key = *compHash + '\0' + dl + '\0' + name;
  path_ = *directory / (Sha1Digest::of(key.data(), key.size()) + kSuffix);
}

PartialDownload::~PartialDownload() {
  if (out_.is_open()) out_.close();
}

std::uint64_t PartialDownload::heldBytes() const {
  return path_ ? sizeOrZero(*path_) : 0;
}

bool PartialDownload::replay(std::uint64_t bytes,
                             const std::function<void(const char*, std::size_t)>& sink) const {
  std::ifstream in(platform::fileStreamPath(*path_), std::ios::binary);
  if (!in) return false;
  std::vector<char> piece(kReplayPiece);
  while (bytes > 0) {
    // Stopped as a transfer cut short is: the partial stays for the next start.
    if (ProcessClosing::started()) throw TransportError(path_->string(), "the launcher is closing");
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(bytes, piece.size()));
    in.read(piece.data(), want);
    const std::streamsize got = in.gcount();
    if (got <= 0) return false;
    sink(piece.data(), static_cast<std::size_t>(got));
    bytes -= static_cast<std::uint64_t>(got);
  }
  return true;
}

void PartialDownload::open(std::ios::openmode mode) {
  if (!path_) return;
  if (out_.is_open()) out_.close();
  // The partial is only a saving: a folder that cannot take it never fails the download.
  std::error_code failed;
  if (platform::createDirectories(path_->parent_path(), failed)) {
    platform::setHiddenAttribute(path_->parent_path());  // a failure leaves it merely visible
  }
  out_.clear();
  out_.open(platform::fileStreamPath(*path_), std::ios::binary | std::ios::out | mode);
  space_.emplace(path_->parent_path(), reserve_, path_->u8string());
}

void PartialDownload::startOver() {
  open(std::ios::trunc);
}

void PartialDownload::continueAfterHeld() {
  open(std::ios::app);
}

void PartialDownload::append(const char* data, std::size_t size) {
  if (!out_.is_open()) return;
  if (!space_->mayWrite(size)) {
    // The disk at its reserve must not fail the download (the partial is only a saving), nor
    // cost the bytes already held: they stay a prefix of the body, and the partial grows no
    // further. A close that cannot write them out leaves nothing to trust.
    out_.close();
    if (!out_) removeHeld();
    return;
  }
  out_.write(data, static_cast<std::streamsize>(size));
  // A failed write may have put part of the piece on disk: what is held is no longer a prefix.
  if (!out_) {
    out_.close();
    removeHeld();
  }
}

void PartialDownload::removeHeld() const {
  std::error_code ignored;
  platform::removeFile(*path_, ignored);
}

void PartialDownload::keep(std::uint64_t budget) {
  if (!path_) return;
  if (out_.is_open()) out_.close();
  if (!platform::fileExists(*path_)) return;
  try {
    trimOthers(budget);
  } catch (const std::exception&) {
    // Trimming is housekeeping; the next keep tries again.
  }
}

void PartialDownload::discard() {
  if (!path_) return;
  if (out_.is_open()) out_.close();
  removeHeld();
}

void PartialDownload::trimOthers(std::uint64_t budget) const {
  struct Held {
    fs::path path;
    fs::file_time_type written;
    std::uint64_t size;
  };
  std::vector<Held> others;
  std::uint64_t total = sizeOrZero(*path_);
  for (const fs::path& item : platform::directoryEntries(path_->parent_path())) {
    if (item == *path_ || item.extension() != kSuffix) continue;
    std::error_code failed;
    const auto written = platform::lastWriteTime(item, failed);
    const std::uint64_t size = sizeOrZero(item);
    if (failed) continue;
    others.push_back({item, written, size});
    total += size;
  }
  std::sort(others.begin(), others.end(),
            [](const Held& a, const Held& b) { return a.written < b.written; });
  for (const Held& other : others) {
    if (total <= budget) break;
    std::error_code failed;
    if (platform::removeFile(other.path, failed)) total -= other.size;
  }
}

}  // namespace fzw
