#include "codec/bzip2_block_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codec/inverse_transform_walk.h"

namespace fzw {

namespace {

constexpr unsigned kMaxGroups = 6;
constexpr unsigned kMaxAlphabet = 258;  // 256 byte values, one of them never coded, RUNA, RUNB, EOB
constexpr unsigned kMaxCodeLength = 20;
constexpr unsigned kSymbolsPerGroup = 50;
// libbz2 keeps at most this many selectors; a block that declares more is left to it.
constexpr unsigned kMaxSelectors = 18002;
// The largest block, that of a stream of level 9.
constexpr std::uint32_t kMaxBlockBytes = kBzip2MaxLevel * kBzip2BytesPerLevel;
// A run of the front byte is at most 21 RUNA/RUNB symbols long in libbz2.
constexpr unsigned kMaxRunSymbols = 21;
constexpr unsigned kFastBits = 10;
constexpr std::size_t kOutputPiece = 256 * 1024;

// Reads a range's bits, most significant first, 64 at a time. Past the range's bytes it reads
// zeros; `overran()` and `endsExactly()` tell where the reading stands against the range's end.
class BitReader {
 public:
  explicit BitReader(const BitRange& range)
      : next_(range.bytes.data()),
        end_(range.bytes.data() + range.bytes.size()),
        rangeBits_(range.bitCount()) {
    refill();
    skip(static_cast<unsigned>(range.startBit % 8));
    consumed_ = 0;
  }

  // Keeps at least 57 bits at hand (zeros past the range).
  void refill() {
    while (count_ <= 56) {
      const std::uint64_t byte = next_ < end_ ? *next_++ : 0u;
      buffer_ |= byte << (56 - count_);
      count_ += 8;
    }
  }

  // The next `count` bits (1..32) without taking them; at least that many must be at hand.
  std::uint32_t peek(unsigned count) const {
    return static_cast<std::uint32_t>(buffer_ >> (64 - count));
  }

  void skip(unsigned count) {
    buffer_ <<= count;
    count_ -= count;
    consumed_ += count;
  }

  std::uint32_t take(unsigned count) {
    if (count_ < count) refill();
    const std::uint32_t value = peek(count);
    skip(count);
    return value;
  }

  bool takeBit() { return take(1) != 0; }

  unsigned atHand() const { return count_; }
  bool overran() const { return consumed_ > rangeBits_; }
  bool endsExactly() const { return consumed_ == rangeBits_; }

 private:
  const unsigned char* next_;
  const unsigned char* end_;
  std::uint64_t rangeBits_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
  std::uint64_t consumed_ = 0;
};

// bzip2's CRC (CRC-32, polynomial 0x04c11db7, most significant bit first), eight bytes a step.
class Bzip2Crc {
 public:
  Bzip2Crc() {
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      std::uint32_t crc = byte << 24;
      for (int bit = 0; bit < 8; ++bit) crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04c11db7u : 0u);
      tables_[0][byte] = crc;
    }
    for (std::size_t table = 1; table < tables_.size(); ++table) {
      for (std::uint32_t byte = 0; byte < 256; ++byte) {
        const std::uint32_t previous = tables_[table - 1][byte];
        tables_[table][byte] = (previous << 8) ^ tables_[0][previous >> 24];
      }
    }
  }

  std::uint32_t update(std::uint32_t crc, const unsigned char* data, std::size_t size) const {
    const auto& t = tables_;
    while (size >= 8) {
      const std::uint32_t high = crc ^ bigEndian32(data);
      const std::uint32_t low = bigEndian32(data + 4);
      crc = t[7][high >> 24] ^ t[6][(high >> 16) & 0xffu] ^ t[5][(high >> 8) & 0xffu] ^
            t[4][high & 0xffu] ^ t[3][low >> 24] ^ t[2][(low >> 16) & 0xffu] ^
            t[1][(low >> 8) & 0xffu] ^ t[0][low & 0xffu];
      data += 8;
      size -= 8;
    }
    while (size-- > 0) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *data++];
    return crc;
  }

 private:
  static std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  }

  std::array<std::array<std::uint32_t, 256>, 8> tables_{};
};

const Bzip2Crc kCrc;

// One Huffman table of a block, canonical as bzip2 assigns its codes: by length, then by
// symbol. Codes of up to kFastBits bits are read with one lookup; longer ones length by length.
struct HuffmanTable {
  // (symbol << 5) | length for the codes a kFastBits-bit prefix decides; 0 where it does not.
  std::array<std::uint16_t, 1u << kFastBits> fast{};
  // For each length: the first code of that length, how many codes have it, and where their
  // symbols start in `symbols`.
  std::array<std::uint32_t, kMaxCodeLength + 1> firstCode{};
  std::array<std::uint32_t, kMaxCodeLength + 1> codeCount{};
  std::array<std::uint32_t, kMaxCodeLength + 1> firstIndex{};
  std::array<std::uint16_t, kMaxAlphabet> symbols{};

  // False when the lengths claim more codes than there are bit patterns.
  bool build(const std::uint8_t* lengths, unsigned alphabetSize) {
    codeCount.fill(0);
    for (unsigned s = 0; s < alphabetSize; ++s) ++codeCount[lengths[s]];
    std::uint32_t code = 0;
    std::uint32_t index = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      code <<= 1;
      firstCode[length] = code;
      firstIndex[length] = index;
      code += codeCount[length];
      index += codeCount[length];
      if (code > (1u << length)) return false;
    }
    std::array<std::uint32_t, kMaxCodeLength + 1> placed = firstIndex;
    for (unsigned s = 0; s < alphabetSize; ++s) {
      symbols[placed[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    fast.fill(0);
    for (unsigned length = 1; length <= kFastBits; ++length) {
      for (std::uint32_t i = 0; i < codeCount[length]; ++i) {
        const std::uint32_t symbol = symbols[firstIndex[length] + i];
        const std::uint32_t first = (firstCode[length] + i) << (kFastBits - length);
        const std::uint32_t span = 1u << (kFastBits - length);
        std::fill_n(fast.begin() + first, span, static_cast<std::uint16_t>((symbol << 5) | length));
      }
    }
    return true;
  }

  // The next symbol, or -1 for a bit pattern no code starts. At least kMaxCodeLength bits
  // must be at hand.
  int decode(BitReader& bits) const {
    const std::uint16_t entry = fast[bits.peek(kFastBits)];
    if (entry != 0) {
      bits.skip(entry & 31u);
      return entry >> 5;
    }
    for (unsigned length = kFastBits + 1; length <= kMaxCodeLength; ++length) {
      const std::uint32_t offset = bits.peek(length) - firstCode[length];
      if (offset < codeCount[length]) {
        bits.skip(length);
        return symbols[firstIndex[length] + offset];
      }
    }
    return -1;
  }
};

}  // namespace

// What the decoder learns of a block before its inverse transform.
struct Bzip2BlockState {
  std::array<HuffmanTable, kMaxGroups> huffman;
  std::array<std::uint8_t, kMaxSelectors> selectors{};
  std::array<unsigned char, 256> byteOfSymbol{};  // the bytes the block uses, in order
  unsigned bytesUsed = 0;
  unsigned groupCount = 0;
  unsigned selectorCount = 0;
  std::uint32_t declaredCrc = 0;
  std::uint32_t origin = 0;
  std::array<std::uint32_t, 256> byteCounts{};
  std::uint32_t blockBytes = 0;
};

Bzip2BlockDecoder::Bzip2BlockDecoder()
    : state_(std::make_unique<Bzip2BlockState>()), block_(new std::uint32_t[kMaxBlockBytes]) {}

Bzip2BlockDecoder::~Bzip2BlockDecoder() = default;

namespace {

// The move-to-front list of the block's bytes. A byte moves to the front by shifting the bytes
// before it one place back, sixteen at a time with overlapping copies from the back; the list
// has room before its front for the last copy to reach into.
class MoveToFrontList {
 public:
  explicit MoveToFrontList(const std::array<unsigned char, 256>& initial) {
    std::memcpy(storage_.data() + kRoom, initial.data(), initial.size());
  }

  unsigned char first() const { return storage_[kRoom]; }

  // `position` is at least 1.
  unsigned char moveToFront(unsigned position) {
    unsigned char* front = storage_.data() + kRoom;
    const unsigned char byte = front[position];
    int end = static_cast<int>(position);
    do {
      unsigned char chunk[kRoom];
      std::memcpy(chunk, front + end - kRoom, kRoom);
      std::memcpy(front + end - kRoom + 1, chunk, kRoom);
      end -= static_cast<int>(kRoom);
    } while (end > 0);
    front[0] = byte;
    return byte;
  }

 private:
  static constexpr unsigned kRoom = 16;
  std::array<unsigned char, kRoom + 256> storage_{};
};

// The header up to the Huffman tables: CRC, flags, origin, the bytes used.
bool readHeader(BitReader& bits, Bzip2BlockState& t) {
  const std::uint64_t magic = std::uint64_t{bits.take(24)} << 24 | bits.take(24);
  if (magic != kBzip2BlockMagic) return false;
  t.declaredCrc = bits.take(32);
  if (bits.takeBit()) return false;  // randomised: a form no encoder has written for decades
  t.origin = bits.take(24);
  const std::uint32_t ranges = bits.take(16);
  t.bytesUsed = 0;
  for (unsigned range = 0; range < 16; ++range) {
    if (!(ranges & (0x8000u >> range))) continue;
    const std::uint32_t used = bits.take(16);
    for (unsigned i = 0; i < 16; ++i) {
      if (used & (0x8000u >> i)) {
        t.byteOfSymbol[t.bytesUsed++] = static_cast<unsigned char>(range * 16 + i);
      }
    }
  }
  return t.bytesUsed > 0;
}

// The selectors (move-to-front coded in unary) and each group's code lengths (delta coded).
bool readCodes(BitReader& bits, Bzip2BlockState& t) {
  t.groupCount = bits.take(3);
  if (t.groupCount < 2 || t.groupCount > kMaxGroups) return false;
  t.selectorCount = bits.take(15);
  if (t.selectorCount < 1 || t.selectorCount > kMaxSelectors) return false;
  std::array<std::uint8_t, kMaxGroups> order = {0, 1, 2, 3, 4, 5};
  for (unsigned i = 0; i < t.selectorCount; ++i) {
    unsigned position = 0;
    while (bits.takeBit()) {
      if (++position >= t.groupCount) return false;
    }
    const std::uint8_t group = order[position];
    std::memmove(order.data() + 1, order.data(), position);
    order[0] = group;
    t.selectors[i] = group;
  }
  const unsigned alphabetSize = t.bytesUsed + 2;
  std::array<std::uint8_t, kMaxAlphabet> lengths{};
  for (unsigned group = 0; group < t.groupCount; ++group) {
    int length = static_cast<int>(bits.take(5));
    for (unsigned symbol = 0; symbol < alphabetSize; ++symbol) {
      for (;;) {
        if (length < 1 || length > static_cast<int>(kMaxCodeLength)) return false;
        if (!bits.takeBit()) break;
        length += bits.takeBit() ? -1 : 1;
      }
      lengths[symbol] = static_cast<std::uint8_t>(length);
    }
    if (!t.huffman[group].build(lengths.data(), alphabetSize)) return false;
  }
  return !bits.overran();
}

// The symbols: Huffman, then run lengths of the front byte (RUNA/RUNB) and move-to-front.
// Fills `block` with one byte per entry, at most `maxBytes`, and counts each byte.
bool readSymbols(BitReader& bits, Bzip2BlockState& t, std::uint32_t maxBytes,
                 std::uint32_t* block) {
  const unsigned endOfBlock = t.bytesUsed + 1;
  MoveToFrontList front(t.byteOfSymbol);
  t.byteCounts.fill(0);
  std::uint32_t size = 0;
  std::uint32_t run = 0;
  unsigned runSymbols = 0;
  unsigned selector = 0;
  for (;;) {
    if (selector >= t.selectorCount) return false;
    const HuffmanTable& table = t.huffman[t.selectors[selector++]];
    for (unsigned i = 0; i < kSymbolsPerGroup; ++i) {
      if (bits.atHand() < kMaxCodeLength) bits.refill();
      const int symbol = table.decode(bits);
      if (symbol < 0) return false;
      if (symbol <= 1) {  // RUNA, RUNB: digits 1 and 2 of a bijective base-2 run length
        if (runSymbols == kMaxRunSymbols) return false;
        run += static_cast<std::uint32_t>(symbol + 1) << runSymbols++;
        continue;
      }
      if (run > 0) {
        if (run > maxBytes - size) return false;
        const unsigned char byte = front.first();
        t.byteCounts[byte] += run;
        std::fill_n(block + size, run, byte);
        size += run;
        run = 0;
      }
      runSymbols = 0;
      if (static_cast<unsigned>(symbol) == endOfBlock) {
        t.blockBytes = size;
        return !bits.overran();
      }
      if (size == maxBytes) return false;
      const unsigned char byte = front.moveToFront(static_cast<unsigned>(symbol) - 1);
      ++t.byteCounts[byte];
      block[size++] = byte;
    }
  }
}

// Undoes the first run-length stage (four equal bytes, then a count of further copies) on the
// walked bytes and hands the output on in pieces, taking its CRC.
class RunLengthOutput {
 public:
  explicit RunLengthOutput(const BlockConsumer& consumer)
      : consumer_(consumer), output_(kOutputPiece + 256) {}

  bool take(const unsigned char* data, std::size_t size) {
    unsigned char* out = output_.data();
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned char byte = data[i];
      if (same_ == 4) {
        std::memset(out + used_, last_, byte);
        used_ += byte;
        same_ = 0;
        last_ = -1;
      } else {
        out[used_++] = byte;
        same_ = byte == last_ ? same_ + 1 : 1;
        last_ = byte;
      }
      if (used_ >= kOutputPiece && !flush()) return false;
    }
    return true;
  }

  bool flush() {
    crc_ = kCrc.update(crc_, output_.data(), used_);
    const bool more = used_ == 0 || consumer_(reinterpret_cast<const char*>(output_.data()), used_);
    used_ = 0;
    return more;
  }

  std::uint32_t crc() const { return ~crc_; }
  // Four equal bytes came last: the next byte would have been their count.
  bool countDue() const { return same_ == 4; }

 private:
  const BlockConsumer& consumer_;
  std::vector<unsigned char> output_;
  std::size_t used_ = 0;
  std::uint32_t crc_ = 0xffffffffu;
  int last_ = -1;
  unsigned same_ = 0;
};

}  // namespace

Bzip2BlockDecoder::Result Bzip2BlockDecoder::decode(const BitRange& range, unsigned level,
                                                    const BlockConsumer& consumer) {
  if (range.bitCount() < kBzip2MarkerWithCrcBits || level < 1 || level > kBzip2MaxLevel) {
    return Result::kUnsupported;
  }
  Bzip2BlockState& t = *state_;
  BitReader bits(range);
  // A block past its stream's level is libbz2's to refuse.
  const std::uint32_t maxBytes = level * kBzip2BytesPerLevel;
  if (!readHeader(bits, t) || !readCodes(bits, t) ||
      !readSymbols(bits, t, maxBytes, block_.get()) || !bits.endsExactly() ||
      t.origin >= t.blockBytes) {
    return Result::kUnsupported;
  }
  linkInverseTransform(block_.get(), t.blockBytes, t.byteCounts);
  RunLengthOutput output(consumer);
  const bool complete = walkInverseTransform(
      block_.get(), t.blockBytes, t.origin,
      [&output](const unsigned char* data, std::size_t size) { return output.take(data, size); });
  if (!complete || !output.flush()) return Result::kStopped;
  // libbz2 refuses a block that ends where a run's count is due, whatever its CRC.
  return output.crc() == t.declaredCrc && !output.countDue() ? Result::kDecoded : Result::kDamaged;
}

}  // namespace fzw
