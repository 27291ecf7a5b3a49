#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fzw {

// A run of bits [startBit, endBit) of a byte stream, bits counted from the most significant bit
// of each byte (the order bzip2 writes them), held with the whole bytes that contain them.
struct BitRange {
  std::uint64_t startBit = 0;
  std::uint64_t endBit = 0;
  std::vector<unsigned char> bytes;  // stream bytes from startBit / 8 on

  std::uint64_t bitCount() const { return endBit - startBit; }

  // `count` (at most 32) bits starting `offset` bits into the range, most significant first.
  // The caller keeps offset + count within bitCount().
  std::uint32_t bitsAt(std::uint64_t offset, unsigned count) const {
    std::uint32_t value = 0;
    std::uint64_t position = (startBit % 8) + offset;
    for (unsigned i = 0; i < count; ++i, ++position) {
      value = (value << 1) | ((bytes[position / 8] >> (7 - position % 8)) & 1u);
    }
    return value;
  }

  // Extends this range with `next`, which starts where this one ends.
  void append(const BitRange& next) {
    const std::size_t kept = static_cast<std::size_t>(next.startBit / 8 - startBit / 8);
    bytes.resize(kept);
    bytes.insert(bytes.end(), next.bytes.begin(), next.bytes.end());
    endBit = next.endBit;
  }
};

}  // namespace fzw
