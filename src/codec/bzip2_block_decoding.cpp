/*
 * Decodes one bzip2 block cut from a larger input and hands its bytes to a consumer. The fast
 * decoder tries first. Only if it declines, which it does before any output, is the block copied
 * into a one-block stream in memory and run through libbz2. Either way the result is reduced to
 * the same three outcomes.
 */
#include "codec/bzip2_block_decoding.h"

#include <bzlib.h>

#include <vector>

#include "codec/bzip2_block_decoder.h"

namespace fzw {

namespace {

constexpr std::size_t kOutputPiece = 256 * 1024;

class BitWriter {
 public:
  explicit BitWriter(std::size_t reserve) { bytes_.reserve(reserve); }

  void put(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) putBit(static_cast<unsigned>((value >> i) & 1u));
  }

  // Appends the bits of `range`, shifted to wherever the writer stands.
  void putRange(const BitRange& range) {
    // With startBit 13 the shift is 5: each output byte joins the low 3 bits of one input byte to
    // the high 5 bits of the next.
    const unsigned shift = static_cast<unsigned>(range.startBit % 8);
    std::uint64_t left = range.bitCount();
    std::size_t index = 0;
    // Whole bytes while the writer is byte-aligned (it is: the header is four bytes).
    while (used_ == 0 && left >= 8) {
      const unsigned high = static_cast<unsigned>(range.bytes[index]) << shift;
      // At shift 0 the next byte is not needed and may lie past the end of the range, so it is not
      // read.
      const unsigned low = shift == 0 ? 0u : range.bytes[index + 1] >> (8 - shift);
      bytes_.push_back(static_cast<unsigned char>((high | low) & 0xffu));
      ++index;
      left -= 8;
    }
    put(range.bitsAt(range.bitCount() - left, static_cast<unsigned>(left)),
        static_cast<unsigned>(left));
  }

  std::vector<unsigned char>& finish() {
    // Pads the last byte with zero bits on the right: three pending bits 101 become 10100000.
    if (used_ > 0) bytes_.push_back(static_cast<unsigned char>(pending_ << (8 - used_)));
    used_ = 0;
    return bytes_;
  }

 private:
  void putBit(unsigned bit) {
    pending_ = (pending_ << 1) | bit;
    if (++used_ == 8) {
      bytes_.push_back(static_cast<unsigned char>(pending_));
      pending_ = 0;
      used_ = 0;
    }
  }

  std::vector<unsigned char> bytes_;
  unsigned pending_ = 0;
  unsigned used_ = 0;
};

std::vector<unsigned char> singleBlockStream(const BitRange& block, unsigned level) {
  // The header adds 4 bytes and the end marker with its CRC 10, so 16 spare bytes avoid a
  // reallocation.
  BitWriter writer(block.bytes.size() + 16);
  writer.put(bzip2StreamHeader(level), 32);
  writer.putRange(block);
  writer.put(kBzip2EndMagic, kBzip2MagicBits);
  writer.put(declaredBlockCrc(block), 32);
  return std::move(writer.finish());
}

// Ends a started decoder when it goes out of scope.
struct DecoderEnd {
  bz_stream& decoder;
  ~DecoderEnd() { BZ2_bzDecompressEnd(&decoder); }
};

}  // namespace

BlockOutcome decodeBzip2BlockWithLibbz2(const BitRange& block, unsigned level,
                                        const BlockConsumer& consumer) {
  // The CRC is read from bits 48 to 79, so a shorter range must be turned away before the stream
  // is built.
  if (block.bitCount() < kBzip2MarkerWithCrcBits) return BlockOutcome::kInvalid;
  std::vector<unsigned char> stream = singleBlockStream(block, level);
  bz_stream decoder{};
  if (BZ2_bzDecompressInit(&decoder, 0, 0) != BZ_OK) return BlockOutcome::kInvalid;
  // The consumer may throw (a full disk, a closing launcher): the decoder's state goes anyway.
  const DecoderEnd end{decoder};
  std::vector<char> output(kOutputPiece);
  decoder.next_in = reinterpret_cast<char*>(stream.data());
  decoder.avail_in = static_cast<unsigned>(stream.size());
  BlockOutcome outcome = BlockOutcome::kInvalid;
  for (;;) {
    decoder.next_out = output.data();
    decoder.avail_out = static_cast<unsigned>(output.size());
    const int code = BZ2_bzDecompress(&decoder);
    const std::size_t produced = output.size() - decoder.avail_out;
    // Bytes produced by a failing call are dropped, but earlier pieces may already have reached
    // the consumer.
    if (code != BZ_OK && code != BZ_STREAM_END) break;
    if (produced > 0 && !consumer(output.data(), produced)) {
      outcome = BlockOutcome::kTooLarge;
      break;
    }
    if (code == BZ_STREAM_END) {
      // Bits left over mean the range held more than one block's worth.
      if (decoder.avail_in == 0) outcome = BlockOutcome::kDecoded;
      break;
    }
    // Without input libbz2 keeps returning BZ_OK, so this ends the loop. If the call did produce
    // bytes, more may be waiting inside, and the loop goes on.
    if (produced == 0 && decoder.avail_in == 0) break;  // the block is cut short
  }
  return outcome;
}

BlockOutcome decodeBzip2Block(const BitRange& block, unsigned level,
                              const BlockConsumer& consumer) {
  Bzip2BlockDecoder decoder;
  // Only kUnsupported falls through to libbz2. After kDamaged or kStopped the consumer may already
  // hold output, and a second decode would send it again.
  switch (decoder.decode(block, level, consumer)) {
    case Bzip2BlockDecoder::Result::kDecoded:
      return BlockOutcome::kDecoded;
    case Bzip2BlockDecoder::Result::kDamaged:
      return BlockOutcome::kInvalid;
    case Bzip2BlockDecoder::Result::kStopped:
      return BlockOutcome::kTooLarge;
    case Bzip2BlockDecoder::Result::kUnsupported:
      break;
  }
  return decodeBzip2BlockWithLibbz2(block, level, consumer);
}

}  // namespace fzw
