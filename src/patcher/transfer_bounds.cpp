/*
 * Computes byte ceilings for transfers from announced or received sizes.
 */
#include "patcher/transfer_bounds.h"

#include "net/http_client.h"
#include "patcher/patch_progress.h"

namespace fzw::transfer_bounds {

std::uint64_t wholeBody(std::uint64_t announcedSize) {
  if (announcedSize == 0) return HttpClient::kUnlimited;
  // For 1,000,000 announced bytes: 1,000,000 + 10,000 + 65,536 = 1,075,536.
  return saturatingAdd(saturatingAdd(announcedSize, announcedSize / 100), 64 * 1024);
}

std::uint64_t patchBody(std::uint64_t announcedSize) {
  if (announcedSize == 0) return HttpClient::kUnlimited;
  return saturatingAdd(saturatingAdd(announcedSize, announcedSize), 1024 * 1024);
}

std::uint64_t decodedPatch(std::uint64_t compressedSoFar) {
  // Compared before multiplying, so a count above a quarter of kUnlimited gives kUnlimited, not a
  // wrapped product.
  const std::uint64_t times4 =
      compressedSoFar > HttpClient::kUnlimited / 4 ? HttpClient::kUnlimited : compressedSoFar * 4;
  return saturatingAdd(times4, 1024 * 1024);
}

}  // namespace fzw::transfer_bounds
