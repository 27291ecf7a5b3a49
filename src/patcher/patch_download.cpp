#include "patcher/patch_download.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <vector>

#include "net/http_client.h"
#include "patcher/bspatch.h"
#include "patcher/bzip2_stream_decoder.h"
#include "patcher/hash_mismatch_exception.h"
#include "patcher/managed_file_owner.h"
#include "patcher/sha1_digest.h"
#include "patcher/staging_place.h"
#include "patcher/transfer_bounds.h"
#include "patcher/transfer_support.h"
#include "platform/file_replace.h"
#include "platform/input_file.h"
#include "platform/unique_file.h"

namespace fzw {

namespace fs = std::filesystem;
using namespace transfer_support;

namespace {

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

}  // namespace

PatchDownload::PatchDownload(const TransferTarget& target) : target_(target) {}

void PatchDownload::from(const std::string& mirror, const PatchDescriptor& descriptor) {
  const std::string url = addressOn(mirror, descriptor.at("filename"));
  std::vector<unsigned char> patch;
  Sha1Digest patchDigest;
  std::uint64_t received = 0;
  // Past its bound a patch is treated as a wrong one: the whole file is downloaded instead.
  const auto refuse = [&](const std::string& what) {
    target_.log.warning("Patch refused: " + what);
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
  const std::uint64_t bound = transfer_bounds::patchBody(target_.size);
  const auto start = std::chrono::steady_clock::now();
  target_.owner.client().getStreamed(url, [&](const char* chunk, std::size_t size) {
    if (size > bound - std::min(bound, received)) {
      refuse("it is longer than " + std::to_string(bound) + " bytes");
    }
    received += size;
    decoder.feed(chunk, size);
    target_.owner.reportSpeed(target_.name, speedFigure(received, start));
  });
  target_.owner.removeSpeed(target_.name);
  verifyDigest(target_.log, descriptor.at("patchHash"), patchDigest.hexDigest(),
               "Patch hash mismatch, expected ");

  ByteBuffer result;
  {
    const ByteBuffer old = readWholeFile(target_.loc);
    result = bspatch(old.data(), old.size(), patch.data(), patch.size());
    patch = std::vector<unsigned char>();  // the patch and the old content go before the write
  }
  verifyDigest(target_.log, target_.hash, Sha1Digest::of(result.data(), result.size()),
               "Hash mismatch, expected ");

  // Written beside the old file and renamed over it, so a crash never leaves a torn file.
  const StagingPlace staging = StagingPlace::forTarget(target_.owner.tempdir(), target_.loc);
  platform::UniqueFile staged = platform::UniqueFile::create(staging.directory, kTempPrefix);
  try {
    staged.write(result.data(), result.size());
    result.release();
    staged.close();
    platform::replaceFile(staged.path(), target_.loc, staging.directory);
  } catch (...) {
    staged.closeQuietly();
    removeQuietly(staged.path());
    throw;
  }
}

}  // namespace fzw
