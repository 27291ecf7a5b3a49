#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "codec/random_access_bytes.h"

namespace fzw {

// Largest new content a patch may declare unless the caller says otherwise.
inline constexpr std::uint64_t kDefaultMaxPatchedSize = std::uint64_t{16} << 30;

// Receives the new content in order, in pieces of at most kBspatchPiece bytes.
using BspatchOutput = std::function<void(const unsigned char* data, std::size_t size)>;

inline constexpr std::size_t kBspatchPiece = std::size_t{1} << 20;

// Called before each control entry is checked or applied and before each piece of output, so
// that a long apply can be stopped: it throws to stop it (a closing launcher).
using BspatchCheckpoint = std::function<void()>;

// Applies a patch in the bsdiff 4 format ("BSDIFF40": a 32-byte header, then the control,
// difference and extra blocks, each bzip2-compressed) to `old`, handing the new content to
// `output` in order. Returns the new content's size.
//
// Memory does not grow with any size: the old content is read only where a control entry
// points, each of the three blocks is decoded by its own bzip2 decoder straight from `patch`,
// and the new content passes through one buffer of kBspatchPiece bytes.
//
// Every length and offset is checked before it is used: a malformed, truncated or hostile
// patch throws BspatchError and never reads outside `old` or `patch`. The whole control block
// is checked before the first byte goes out, so a patch that declares more new content than
// `maxNewSize` (the caller's bound, e.g. the free space where the result goes), or whose runs
// do not add up to its declared size, writes nothing. Old positions that a control entry
// places outside the old content contribute nothing, as the format defines. Throws whatever
// `output`, the reads or `checkpoint` throw.
std::uint64_t bspatch(RandomAccessBytes& old, RandomAccessBytes& patch, const BspatchOutput& output,
                      std::uint64_t maxNewSize = kDefaultMaxPatchedSize,
                      const BspatchCheckpoint& checkpoint = {});

}  // namespace fzw
