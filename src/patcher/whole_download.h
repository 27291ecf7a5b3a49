#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "patcher/transfer_target.h"

namespace fzw {

class PartialDownload;

// One file downloaded whole from one mirror: the bzip2 body is decoded and hashed as it arrives,
// staged, checked against the manifest's digest and renamed into place. A download that is cut
// off keeps its compressed bytes as a partial, and the next attempt (on the next mirror, or in a
// later run) asks only for the rest.
class WholeDownload {
 public:
  WholeDownload(const TransferTarget& target, std::string dl, std::optional<std::string> compHash);

  // Throws TransportError when the mirror fails for this file; HashMismatchException or
  // Bzip2Error when what it sent is not the file; LocalWriteFailure (or a filesystem error) when
  // the disk cannot take it.
  void from(const std::string& mirror);

 private:
  // One GET of the whole file, going on after the partial's bytes when `held` is above 0.
  // Sets `resumed` once the mirror has agreed to go on.
  void receive(const std::string& url, std::uint64_t announced, PartialDownload& partial,
               std::uint64_t held, bool& resumed);
  std::uint64_t resumableBytes(PartialDownload& partial, std::uint64_t announced) const;

  TransferTarget target_;
  std::string dl_;
  std::optional<std::string> compHash_;
};

}  // namespace fzw
