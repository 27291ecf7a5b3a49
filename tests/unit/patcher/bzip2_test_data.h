#pragma once

#include <bzlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "patcher/bit_range.h"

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

// The bit range of the one block in `compressed`, a stream of exactly one block: from bit 32
// (after "BZh9") to the end-of-stream magic, found among the last bytes.
inline BitRange singleBlockOf(const std::string& compressed) {
  BitRange range;
  range.startBit = 32;
  range.bytes.assign(compressed.begin() + 4, compressed.end());
  const auto bitAt = [&](std::uint64_t bit) {
    return (static_cast<unsigned char>(compressed[bit / 8]) >> (7 - bit % 8)) & 1u;
  };
  for (std::uint64_t end = compressed.size() * 8 - 80; end > 32; --end) {
    std::uint64_t magic = 0;
    for (unsigned i = 0; i < 48; ++i) magic = (magic << 1) | bitAt(end + i);
    if (magic == 0x177245385090ull) {
      range.endBit = end;
      range.bytes.resize((end + 7) / 8 - 4);
      return range;
    }
  }
  throw std::runtime_error("no end of stream");
}

}  // namespace fzw::test
