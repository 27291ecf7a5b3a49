/*
 * Applies a patch to the old file and compares the SHA-1 of the streamed result with the expected
 * one. Nothing is written to disk.
 */
#include "patch_check.h"

#include <exception>
#include <limits>

#include "codec/bspatch.h"
#include "codec/file_bytes.h"
#include "patcher/sha1_digest.h"
#include "publish_error.h"

namespace fzw::publish {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const fs::path& patch, const std::string& why) {
  throw PublishError("the patch " + patch.string() + " does not give the new file: " + why);
}

}  // namespace

void PatchCheck::apply(const fs::path& from, const fs::path& patch,
                       const std::string& expectedDigest) {
  Sha1Digest digest;
  // Any failure to open, read or decode is reported as a refusal that names the patch. The digest
  // comparison stays outside, so its own refusal is not caught and wrapped a second time.
  try {
    FileBytes old(from);
    FileBytes patchBytes(patch);
    // A publisher's own files: no bound on the new size beyond what the format can hold.
    bspatch(
        old, patchBytes,
        [&digest](const unsigned char* data, std::size_t size) { digest.update(data, size); },
        std::numeric_limits<std::uint64_t>::max());
  } catch (const std::exception& failure) {
    refuse(patch, failure.what());
  }
  const std::string made = digest.hexDigest();
  if (made != expectedDigest) {
    refuse(patch, "its result has SHA-1 " + made + ", not " + expectedDigest);
  }
}

}  // namespace fzw::publish
