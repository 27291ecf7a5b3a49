#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "codec/bit_range.h"

namespace fzw {

// Decoding one bzip2 block on its own. libbz2 only decodes whole streams, so for it the block's
// bits are shifted to byte alignment behind a stream header, and an end-of-stream marker whose
// combined CRC equals the block's own CRC closes the stream: libbz2 then checks the block
// against its CRC as usual.

// The 48-bit markers that open a block and end a stream.
inline constexpr std::uint64_t kBzip2BlockMagic = 0x314159265359ull;
inline constexpr std::uint64_t kBzip2EndMagic = 0x177245385090ull;
inline constexpr unsigned kBzip2MagicBits = 48;
// Magic and CRC: the shortest a block's header, or a stream's trailer, can be.
inline constexpr unsigned kBzip2MarkerWithCrcBits = 80;

enum class BlockOutcome {
  kDecoded,   // the whole block came out and matched its CRC
  kInvalid,   // not exactly one valid block
  kTooLarge,  // the consumer refused more output
};

// Receives the decoded bytes in order; returns false to stop decoding.
using BlockConsumer = std::function<bool(const char* data, std::size_t size)>;

// `block` starts with the block magic and should end where the block ends. The consumer may
// have been given output when the outcome is kInvalid (the CRC is known at the block's end).
// Decodes with Bzip2BlockDecoder, and with libbz2 the blocks that one leaves to it.
BlockOutcome decodeBzip2Block(const BitRange& block, const BlockConsumer& consumer);

// The same with libbz2 alone: the reference the fast decoder is held to.
BlockOutcome decodeBzip2BlockWithLibbz2(const BitRange& block, const BlockConsumer& consumer);

// The CRC a block's header declares (the block must hold at least 80 bits).
inline std::uint32_t declaredBlockCrc(const BitRange& block) {
  return block.bitsAt(kBzip2MagicBits, 32);
}

// Folds one block's CRC into a stream's combined CRC, in the block order.
inline std::uint32_t combineBzip2Crc(std::uint32_t combined, std::uint32_t blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

}  // namespace fzw
