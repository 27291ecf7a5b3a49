#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/bit_range.h"
#include "codec/bzip2_block_decoder.h"
#include "codec/bzip2_block_decoding.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw::test {

// Writes a bzip2 stream of one block holding a chosen sequence of coded symbols, so that a test
// can put bit patterns (the block magic, say) where an encoder puts them only by chance. The
// block uses the 14 byte values 0xf0..0xfd; with RUNA, RUNB and the end of block that makes 16
// symbols, each coded in 4 bits, so symbol s is written as the 4 bits of s:
//   0 RUNA, 1 RUNB (digits 1 and 2 of a run of the front byte), 2..14 the byte at that place
//   of the move-to-front list (counted from 0, minus one), 15 the end of the block.
// The block's CRC is taken from its output, which the fast decoder gives before it checks it.
class CraftedBzip2Stream {
 public:
  static constexpr unsigned kEndOfBlock = 15;

  CraftedBzip2Stream(unsigned level, std::vector<unsigned> symbols, std::uint32_t origin)
      : level_(level), symbols_(std::move(symbols)), origin_(origin) {
    std::string output;
    Bzip2BlockDecoder decoder;
    const auto result =
        decoder.decode(blockBits(0), level_, [&](const char* data, std::size_t size) {
          output.append(data, size);
          return true;
        });
    if (result != Bzip2BlockDecoder::Result::kDamaged) {
      throw std::runtime_error("the crafted block is not one the decoder takes");
    }
    block_ = blockBits(bzip2Crc(output));
    // libbz2 also refuses a block whose bytes end where a run's count is due.
    if (decoder.decode(block_, level_, [](const char*, std::size_t) { return true; }) !=
        Bzip2BlockDecoder::Result::kDecoded) {
      throw std::runtime_error("the crafted block ends where a run's count is due");
    }
  }

  // The block alone, from its magic at bit 32 of the stream.
  const BitRange& block() const { return block_; }

  std::string stream() const {
    BitSink out;
    out.put(bzip2StreamHeader(level_), 32);
    for (std::uint64_t bit = 0; bit < block_.bitCount(); ++bit) out.put(block_.bitsAt(bit, 1), 1);
    out.put(kBzip2EndMagic, 48);
    out.put(declaredBlockCrc(block_), 32);  // the combined CRC of a stream of one block
    return out.finish();
  }

  // The symbols of a run of `length` copies of the front byte: its bijective base-2 digits.
  static std::vector<unsigned> run(std::uint32_t length) {
    std::vector<unsigned> digits;
    while (length > 0) {
      const bool one = length % 2 == 1;
      digits.push_back(one ? 0u : 1u);
      length = (length - (one ? 1 : 2)) / 2;
    }
    return digits;
  }

  // Twelve symbols whose codes spell the block magic 0x314159265359 nibble by nibble.
  static std::vector<unsigned> magic() { return {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 9}; }

 private:
  class BitSink {
   public:
    void put(std::uint64_t value, unsigned count) {
      for (unsigned i = count; i-- > 0;) {
        pending_ = (pending_ << 1) | ((value >> i) & 1u);
        if (++used_ == 8) {
          bytes_ += static_cast<char>(pending_);
          pending_ = 0;
          used_ = 0;
        }
      }
    }
    std::string finish() {
      if (used_ > 0) bytes_ += static_cast<char>(pending_ << (8 - used_));
      used_ = 0;
      pending_ = 0;
      return bytes_;
    }
    std::uint64_t bits() const { return bytes_.size() * 8 + used_; }

   private:
    std::string bytes_;
    unsigned pending_ = 0;
    unsigned used_ = 0;
  };

  BitRange blockBits(std::uint32_t crc) const {
    BitSink out;
    out.put(kBzip2BlockMagic, 48);
    out.put(crc, 32);
    out.put(0, 1);  // not randomised
    out.put(origin_, 24);
    out.put(0x0001, 16);  // bytes used: only from the range 0xf0..0xff,
    out.put(0xfffc, 16);  // and of it 0xf0..0xfd
    out.put(2, 3);        // two code tables
    const std::size_t selectors = (symbols_.size() + 49) / 50;
    out.put(selectors, 15);
    for (std::size_t i = 0; i < selectors; ++i) out.put(0, 1);  // always the first table
    for (int table = 0; table < 2; ++table) {
      out.put(4, 5);                                              // the first length: 4,
      for (int symbol = 0; symbol < 16; ++symbol) out.put(0, 1);  // and every other the same
    }
    for (const unsigned symbol : symbols_) out.put(symbol, 4);
    BitRange range;
    range.startBit = 0;
    range.endBit = out.bits();
    const std::string bytes = out.finish();
    range.bytes.assign(bytes.begin(), bytes.end());
    // Placed at bit 32 of the stream, after its header: byte-aligned there too.
    range.startBit = 32;
    range.endBit += 32;
    return range;
  }

  unsigned level_;
  std::vector<unsigned> symbols_;
  std::uint32_t origin_;
  BitRange block_;
};

}  // namespace fzw::test
