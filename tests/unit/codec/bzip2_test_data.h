#pragma once

#include <bzlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "codec/bit_range.h"

namespace fzw::test {

// bzip2-compresses `data` in memory with libbz2, as the bzip2 tool would.
inline std::string bzip2Compress(const std::string& data, int blockSize100k = 9) {
  unsigned int length = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string compressed(length, '\0');
  const int code =
      BZ2_bzBuffToBuffCompress(compressed.data(), &length, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), blockSize100k, 0, 0);
  if (code != BZ_OK) throw std::runtime_error("bzip2 compression failed");
  compressed.resize(length);
  return compressed;
}

// Bytes that compress somewhat: random runs mixed with repeated phrases.
inline std::string mixedBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    if (generator() % 3 == 0) {
      bytes += "Gloamburg lamplighters keep the fizz lamps burning. ";
    } else {
      for (int i = 0; i < 64; ++i) bytes += static_cast<char>(generator() & 0xff);
    }
  }
  bytes.resize(size);
  return bytes;
}

// Bytes drawn only from the values whose bzip2 symbol map spells the block magic
// (0x314159265359): each block's header then holds a false block boundary 105 bits after its
// real one (after the magic, CRC, randomised flag and origin pointer). Runs of four equal bytes
// are avoided, since bzip2's first run-length stage would add other values.
inline std::string bytesWithPlantedMagic(std::size_t size, std::uint32_t seed = 5) {
  static const unsigned char alphabet[] = {0x21, 0x23, 0x24, 0x27, 0x2a, 0x2d, 0x2e, 0x31, 0x33,
                                           0x36, 0x37, 0x39, 0x3b, 0x3c, 0x3f, 0x70, 0x90, 0xf0};
  std::mt19937 generator(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const char next = static_cast<char>(alphabet[generator() % sizeof alphabet]);
    const std::size_t n = bytes.size();
    if (n >= 3 && bytes[n - 1] == next && bytes[n - 2] == next && bytes[n - 3] == next) continue;
    bytes += next;
  }
  return bytes;
}

// bzip2's CRC of `bytes` (CRC-32, most significant bit first), as a block header declares it.
inline std::uint32_t bzip2Crc(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04c11db7u : 0u);
  }
  return ~crc;
}

// `count` (at most 64) bits of `bytes` from bit `bit` on, most significant first.
inline std::uint64_t bitsAt(const std::string& bytes, std::uint64_t bit, unsigned count) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i, ++bit) {
    value = (value << 1) | ((static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1u);
  }
  return value;
}

// Where the last end-of-stream magic in `compressed` starts: it is found in the last bytes.
inline std::uint64_t endOfStreamBit(const std::string& compressed) {
  for (std::uint64_t bit = compressed.size() * 8 - 80; bit > 0; --bit) {
    if (bitsAt(compressed, bit, 48) == 0x177245385090ull) return bit;
  }
  throw std::runtime_error("no end of stream");
}

// The bit range of the one block in `compressed`, a stream of exactly one block: from bit 32
// (after "BZh9") to the end-of-stream magic.
inline BitRange singleBlockOf(const std::string& compressed) {
  const std::uint64_t end = endOfStreamBit(compressed);
  if (end <= 32) throw std::runtime_error("no block in the stream");
  BitRange range;
  range.startBit = 32;
  range.endBit = end;
  range.bytes.assign(compressed.begin() + 4,
                     compressed.begin() + static_cast<std::ptrdiff_t>((end + 7) / 8));
  return range;
}

}  // namespace fzw::test
