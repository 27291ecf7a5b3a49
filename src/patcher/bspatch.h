#pragma once

#include <cstddef>
#include <cstdint>

#include "patcher/byte_buffer.h"

namespace fzw {

// Largest new content a patch may declare unless the caller says otherwise.
inline constexpr std::uint64_t kDefaultMaxPatchedSize = std::uint64_t{16} << 30;

// Applies a patch in the bsdiff 4 format ("BSDIFF40": a 32-byte header, then the control,
// difference and extra blocks, each bzip2-compressed) to the whole old content and returns the
// whole new content.
//
// Every length and offset is checked before it is used: a malformed, truncated or hostile
// patch throws BspatchError and never reads or writes outside the buffers. Old positions that
// a control entry places outside the old content contribute nothing, as the format defines.
// A patch declaring a new content larger than `maxNewSize`, or one that cannot be allocated,
// is refused.
//
// Memory: besides the old content, the patch and the result, one bzip2 decoder at a time
// (the control block, which is small, is decoded once per pass instead of being stored).
ByteBuffer bspatch(const unsigned char* oldData, std::size_t oldSize,
                   const unsigned char* patchData, std::size_t patchSize,
                   std::uint64_t maxNewSize = kDefaultMaxPatchedSize);

}  // namespace fzw
