#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/bit_range.h"
#include "codec/bzip2_block_decoding.h"

namespace fzw {

struct Bzip2BlockState;

// A fast decoder for the blocks every bzip2 encoder writes today: Huffman codes read through
// lookup tables, the Burrows-Wheeler inverse over one packed array, and the CRC taken over the
// output eight bytes at a time. It is about twice as fast per processor as libbz2, which
// decodes a block symbol by symbol through a resumable state machine.
//
// It leaves every unusual block to libbz2 instead of imitating it: a block it does not take
// (randomised blocks, codes that claim more than their bits, more selectors than libbz2 keeps,
// any structural fault, a block that does not end exactly where its range ends) gives
// kUnsupported before any output goes out, and the caller decodes the block with libbz2. For
// every block it does take, its output and its verdict are exactly libbz2's. The fuzzer holds
// the two decoders to that.
class Bzip2BlockDecoder {
 public:
  enum class Result {
    kDecoded,      // the whole block came out and matched its CRC
    kUnsupported,  // nothing went out: decode the block with libbz2
    kDamaged,      // output went out, but it fails the CRC or ends where a run's count is due
    kStopped,      // the consumer refused more output
  };

  Bzip2BlockDecoder();
  ~Bzip2BlockDecoder();
  Bzip2BlockDecoder(const Bzip2BlockDecoder&) = delete;
  Bzip2BlockDecoder& operator=(const Bzip2BlockDecoder&) = delete;

  // `block` starts with the block magic and should end where the block ends; `level` (1..9)
  // is that of its stream and bounds the block's size, as libbz2 bounds it.
  Result decode(const BitRange& block, unsigned level, const BlockConsumer& consumer);

 private:
  std::unique_ptr<Bzip2BlockState> state_;
  // The block after the entropy stages, one entry per byte: the byte in the low 8 bits, and
  // after the inverse transform, the position of its successor in the upper 24.
  std::unique_ptr<std::uint32_t[]> block_;
};

}  // namespace fzw
