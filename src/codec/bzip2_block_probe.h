#pragma once

#include <cstdint>
#include <memory>

#include "codec/bit_range.h"

namespace fzw {

struct Bzip2BlockProbeState;

// Follows one bzip2 block with libbz2 as more of its bits arrive, to learn where it ends
// without decoding it again from its start each time: a block cut at a false boundary grows
// piece by piece, and reading it whole at every step would cost time quadratic in its length.
//
// libbz2 is given the stream header of the block's level, then the input's own bits from the
// block's magic on, shifted to byte alignment. It reads them only as it needs them and keeps
// its place between calls, so every bit is read once. It writes no output before it has read
// the block's end-of-block symbol, so the first output byte shows that the block ended within
// the bits given. A refusal before that is libbz2's verdict on the input itself, since every
// bit it read is the input's.
class Bzip2BlockProbe {
 public:
  enum class Verdict {
    kNeedsMore,  // the block goes on past the bits given so far
    kEnded,      // the block ended within the bits given
    kRefused,    // libbz2 refuses the block
  };

  explicit Bzip2BlockProbe(unsigned level);
  ~Bzip2BlockProbe();
  Bzip2BlockProbe(const Bzip2BlockProbe&) = delete;
  Bzip2BlockProbe& operator=(const Bzip2BlockProbe&) = delete;

  // `block` starts at the block's magic; each call passes the same range, grown, and
  // `following`, the input byte after its last byte. Gives libbz2 every bit of it not given
  // yet, and after its end at most 14 bits of the input that follows, to make whole bytes.
  // Once the verdict is not kNeedsMore it stays.
  Verdict follow(const BitRange& block, unsigned char following);

  // Bits of the block given to libbz2 so far, counted from its magic.
  std::uint64_t bitsGiven() const;

 private:
  std::unique_ptr<Bzip2BlockProbeState> state_;
};

}  // namespace fzw
