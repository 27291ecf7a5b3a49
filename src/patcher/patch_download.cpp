#include "patcher/patch_download.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "codec/bspatch.h"
#include "codec/bspatch_error.h"
#include "codec/bzip2_error.h"
#include "codec/bzip2_stream_decoder.h"
#include "codec/file_bytes.h"
#include "core/process_closing.h"
#include "net/http_client.h"
#include "patcher/hash_mismatch_exception.h"
#include "patcher/managed_file_owner.h"
#include "patcher/sha1_digest.h"
#include "patcher/staging_place.h"
#include "patcher/transfer_bounds.h"
#include "patcher/transfer_support.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/unique_file.h"

namespace fzw {

namespace fs = std::filesystem;
using namespace transfer_support;

namespace {

// The largest new content a patch may declare: what still fits where the result is staged.
// A patch that declares more could not be written anyway, and counts as a wrong patch.
std::uint64_t newSizeBound(const fs::path& stagingDirectory) {
  std::error_code error;
  const fs::space_info space = platform::diskSpace(stagingDirectory, error);
  if (error) return kDefaultMaxPatchedSize;
  return std::min<std::uint64_t>(kDefaultMaxPatchedSize, space.available);
}

}  // namespace

PatchDownload::PatchDownload(const TransferTarget& target) : target_(target) {}

void PatchDownload::from(const std::string& mirror, const PatchDescriptor& descriptor) {
  // The decoded patch and the new content are staged on disk, never held in memory, and both
  // are removed whatever happens; the new content is renamed over the old file only once its
  // digest is right, so a crash or a full disk never leaves a torn file.
  const StagingPlace staging = StagingPlace::forTarget(target_.owner.tempdir(), target_.loc);
  // Both staged files count against the reserve: a small body may decode to four times its
  // size, and the new content may be many GiB.
  FreeSpaceGuard space(staging.directory, target_.owner.diskReserve(),
                       addressOn(mirror, descriptor.at("filename")));
  platform::UniqueFile patchFile = platform::UniqueFile::create(staging.directory, kTempPrefix);
  std::optional<platform::UniqueFile> staged;
  try {
    receivePatch(mirror, descriptor, patchFile, space);
    staged = platform::UniqueFile::create(staging.directory, kTempPrefix);
    const std::string digest = applyPatch(patchFile.path(), *staged, staging.directory, space);
    removeQuietly(patchFile.path());
    verifyDigest(target_.log, target_.hash, digest, "Hash mismatch, expected ");
    platform::replaceFile(staged->path(), target_.loc, staging.directory);
  } catch (...) {
    patchFile.closeQuietly();
    removeQuietly(patchFile.path());
    if (staged) {
      staged->closeQuietly();
      removeQuietly(staged->path());
    }
    throw;
  }
}

void PatchDownload::refuse(const std::string& what) const {
  target_.log.warning("Patch refused: " + what);
  throw HashMismatchException();
}

void PatchDownload::receivePatch(const std::string& mirror, const PatchDescriptor& descriptor,
                                 platform::UniqueFile& patchFile, FreeSpaceGuard& space) {
  const std::string url = addressOn(mirror, descriptor.at("filename"));
  Sha1Digest patchDigest;
  std::uint64_t received = 0;
  std::uint64_t decoded = 0;
  // Past its bounds a patch is treated as a wrong one: the whole file is downloaded instead.
  Bzip2StreamDecoder decoder([&](const char* data, std::size_t size) {
    const std::uint64_t limit = transfer_bounds::decodedPatch(received);
    if (size > limit - std::min<std::uint64_t>(limit, decoded)) {
      refuse("it decompresses to more than " + std::to_string(limit) + " bytes");
    }
    space.aboutToWrite(size);
    patchDigest.update(data, size);
    patchFile.write(data, size);
    decoded += size;
  });
  const std::uint64_t bound = transfer_bounds::patchBody(target_.sizeOn(mirror));
  const auto start = std::chrono::steady_clock::now();
  HttpClient::StreamOptions options;
  // A mirror without the patch answers with an error page, which is no patch at all: the next
  // mirror is asked for it. A busy one is asked again later.
  options.onResponse = [&](const HttpReply& reply) { requireTheFile(url, reply); };
  try {
    target_.owner.client().getStreamed(
        url,
        [&](const char* chunk, std::size_t size) {
          if (size > bound - std::min(bound, received)) {
            refuse("it is longer than " + std::to_string(bound) + " bytes");
          }
          received += size;
          decoder.feed(chunk, size);
          target_.owner.reportSpeed(target_.name, speedFigure(received, start));
        },
        options);
  } catch (const Bzip2Error& failure) {
    // A body that is not bzip2 is no patch at all: the whole file is downloaded instead.
    refuse(std::string("it is not a bzip2 stream (") + failure.what() + ")");
  }
  target_.owner.removeSpeed(target_.name);
  patchFile.close();
  verifyDigest(target_.log, descriptor.at("patchHash"), patchDigest.hexDigest(),
               "Patch hash mismatch, expected ");
}

std::string PatchDownload::applyPatch(const fs::path& patchPath, platform::UniqueFile& staged,
                                      const fs::path& stagingDirectory, FreeSpaceGuard& space) {
  Sha1Digest digest;
  try {
    FileBytes old(target_.loc);
    FileBytes patch(patchPath);
    bspatch(
        old, patch,
        [&](const unsigned char* data, std::size_t size) {
          space.aboutToWrite(size);
          digest.update(data, size);
          staged.write(data, size);
        },
        newSizeBound(stagingDirectory),
        [] {
          if (ProcessClosing::started()) throw std::runtime_error("the launcher is closing");
        });
  } catch (const BspatchError& failure) {
    refuse(failure.what());
  }
  staged.close();
  return digest.hexDigest();
}

}  // namespace fzw
