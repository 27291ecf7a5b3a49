#pragma once

#include <filesystem>
#include <string>

#include "patcher/free_space_guard.h"
#include "patcher/patch_descriptor.h"
#include "patcher/transfer_target.h"
#include "platform/unique_file.h"

namespace fzw {

// One patch fetched from one mirror and applied: the bzip2 body is decoded and hashed as it
// arrives into a staged file, checked against the descriptor's patchHash, applied as a stream
// to the file's current content into a second staged file (hashed as it is written), and the
// result checked against the manifest's digest before it replaces the file. Memory does not
// grow with the file or the patch.
class PatchDownload {
 public:
  explicit PatchDownload(const TransferTarget& target);

  // Throws TransportError when the mirror fails, HashMismatchException when the patch or its
  // result is not what the manifest names, or the patch is malformed or declares more new
  // content than fits where it is staged (the caller then downloads the whole file), and
  // std::filesystem::filesystem_error when the disk fails, and DiskReserveReached when the
  // decoded patch or the new content would take the free space below its reserve (the old file
  // stays in both cases).
  void from(const std::string& mirror, const PatchDescriptor& descriptor);

 private:
  [[noreturn]] void refuse(const std::string& what) const;
  void receivePatch(const std::string& mirror, const PatchDescriptor& descriptor,
                    platform::UniqueFile& patchFile, FreeSpaceGuard& space);
  // Returns the new content's digest.
  std::string applyPatch(const std::filesystem::path& patchPath, platform::UniqueFile& staged,
                         const std::filesystem::path& stagingDirectory, FreeSpaceGuard& space);

  TransferTarget target_;
};

}  // namespace fzw
