#pragma once

#include <cstdint>

namespace fzw {

// Bounds on what a mirror may send for one file (see docs/patcher.md). Sizes come from the HEAD
// pass; where it learned none (0), a whole download has no bound.
namespace transfer_bounds {
// Compressed bytes of a whole download: the announced size, plus 1 % and 64 KiB.
std::uint64_t wholeBody(std::uint64_t announcedSize);
// Compressed bytes of a patch: twice the announced size of the whole download, plus 1 MiB.
std::uint64_t patchBody(std::uint64_t announcedSize);
// Decompressed bytes of a patch after `compressedSoFar` compressed ones: four times as many, plus
// 1 MiB. A genuine patch holds bzip2 blocks, which do not shrink when compressed again.
std::uint64_t decodedPatch(std::uint64_t compressedSoFar);
// Partials kept for later attempts, all together (the newest one is kept whatever its size).
inline constexpr std::uint64_t kPartialsBudget = std::uint64_t{2} << 30;
}  // namespace transfer_bounds

}  // namespace fzw
