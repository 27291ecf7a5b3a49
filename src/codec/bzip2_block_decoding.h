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
// The block size levels a stream header ("BZh1".."BZh9") names: a block of level L holds at
// most L * 100,000 bytes before the inverse transform.
inline constexpr unsigned kBzip2MaxLevel = 9;
inline constexpr std::uint32_t kBzip2BytesPerLevel = 100000;

// The four bytes that open a stream of `level`: "BZh1".."BZh9".
inline constexpr std::uint32_t bzip2StreamHeader(unsigned level) {
  return 0x425a6830u + level;
}

// The most compressed bits a block of `level` can take, as an encoder writes it: header and
// symbol map, every selector libbz2 reads (32,767 of at most 6 bits), six code tables of 258
// lengths each reached in at most 19 steps, and one code of at most 20 bits per byte of the
// block plus the end-of-block symbol. Only a table that walks its lengths up and down without
// need could be longer; such a block is refused.
inline constexpr std::uint64_t maxBzip2BlockBits(unsigned level) {
  return 105 + 272 + 3 + 15 + 32767 * 6 + 6 * (5 + 258 * 39) +
         (std::uint64_t{level} * kBzip2BytesPerLevel + 1) * 20;
}

enum class BlockOutcome {
  kDecoded,   // the whole block came out and matched its CRC
  kInvalid,   // not exactly one valid block
  kTooLarge,  // the consumer refused more output
};

// Receives the decoded bytes in order; returns false to stop decoding.
using BlockConsumer = std::function<bool(const char* data, std::size_t size)>;

// `block` starts with the block magic and should end where the block ends; `level` is that of
// its stream's header and bounds the block's size. The consumer may have been given output
// when the outcome is kInvalid (the CRC is known at the block's end). Decodes with
// Bzip2BlockDecoder, and with libbz2 the blocks that one leaves to it.
BlockOutcome decodeBzip2Block(const BitRange& block, unsigned level, const BlockConsumer& consumer);

// The same with libbz2 alone: the reference the fast decoder is held to.
BlockOutcome decodeBzip2BlockWithLibbz2(const BitRange& block, unsigned level,
                                        const BlockConsumer& consumer);

// The CRC a block's header declares (the block must hold at least 80 bits).
inline std::uint32_t declaredBlockCrc(const BitRange& block) {
  return block.bitsAt(kBzip2MagicBits, 32);
}

// Folds one block's CRC into a stream's combined CRC, in the block order.
inline std::uint32_t combineBzip2Crc(std::uint32_t combined, std::uint32_t blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

}  // namespace fzw
