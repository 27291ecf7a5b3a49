#pragma once

#include <string>

#include "patcher/patch_descriptor.h"
#include "patcher/transfer_target.h"

namespace fzw {

// One patch fetched from one mirror and applied: the bzip2 body is decoded and hashed as it
// arrives, checked against the descriptor's patchHash, applied to the file's current content,
// and the result checked against the manifest's digest before it replaces the file.
class PatchDownload {
 public:
  explicit PatchDownload(const TransferTarget& target);

  // Throws TransportError when the mirror fails, HashMismatchException when the patch or its
  // result is not what the manifest names (the caller then downloads the whole file).
  void from(const std::string& mirror, const PatchDescriptor& descriptor);

 private:
  TransferTarget target_;
};

}  // namespace fzw
