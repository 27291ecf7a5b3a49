/*
 * Samples a file's blocks into a hash table and looks up their positions by hash. The constructor
 * derives the stride from file size and budget, then hashes and inserts one block per stride;
 * nothing is removed, so `find` can stop at the first empty slot. A caller hashes a first block
 * with `hashOf`, slides on with `roll`, and confirms candidates through `isMatch`, since equal
 * check bits do not prove equal bytes.
 */
#include "block_index.h"

#include <algorithm>

namespace fzw::publish {

namespace {

// An odd weight is invertible modulo 2^64, so changing a single byte of a block always changes its
// hash.
constexpr std::uint64_t kBase = 0x100000001b3ULL;  // odd, so every power of it is odd as well

constexpr std::uint64_t power(std::uint64_t base, std::size_t exponent) {
  std::uint64_t result = 1;
  for (std::size_t i = 0; i < exponent; ++i) result *= base;
  return result;
}

constexpr std::uint64_t kLeavingFactor = power(kBase, BlockIndex::kBlockSize);

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b != 0);
}

}  // namespace

BlockIndex::BlockIndex(FileWindow& file, std::size_t maxEntries) {
  const std::uint64_t size = file.size();
  if (size < kBlockSize || maxEntries == 0) return;
  // 100 bytes with a budget of 2 have 69 possible starts, so the stride is 35 and blocks start at
  // 0 and 35. A zero budget must have returned before this division.
  stride_ = std::max<std::uint64_t>(kBlockSize, ceilDiv(size - kBlockSize + 1, maxEntries));
  const std::uint64_t entries = (size - kBlockSize) / stride_ + 1;
  // At least twice as many slots as entries, so probing always meets an empty one. Starting at 1
  // bit keeps the shift by 64 - slotBits_ below 64.
  slotBits_ = 1;
  while ((std::uint64_t{1} << slotBits_) < 2 * entries) ++slotBits_;
  slots_.assign(std::size_t{1} << slotBits_, 0);
  unsigned char block[kBlockSize];
  for (std::uint64_t number = 0; number < entries; ++number) {
    const std::uint64_t start = number * stride_;
    for (std::size_t i = 0; i < kBlockSize; ++i) block[i] = file.at(start + i);
    insert(hashOf(block), static_cast<std::uint32_t>(number));
  }
}

std::uint64_t BlockIndex::hashOf(const unsigned char* data) {
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) hash = hash * kBase + data[i];
  return hash;
}

std::uint64_t BlockIndex::roll(std::uint64_t hash, unsigned char leaving, unsigned char entering) {
  // The multiplication lifts the leaving byte's weight from kBase^31 to kBase^32, the term
  // subtracted here; everything wraps modulo 2^64.
  return hash * kBase - leaving * kLeavingFactor + entering;
}

// The polynomial hash carries the later bytes only in its low bits; the finaliser spreads every
// bit over the whole word before slot and check bits are taken from it.
std::uint64_t BlockIndex::mix(std::uint64_t hash) {
  // Each step can be undone, so different hashes stay different until they are cut into slot and
  // check bits.
  hash ^= hash >> 30;
  hash *= 0xbf58476d1ce4e5b9ULL;
  hash ^= hash >> 27;
  hash *= 0x94d049bb133111ebULL;
  return hash ^ (hash >> 31);
}

void BlockIndex::insert(std::uint64_t hash, std::uint32_t blockNumber) {
  const std::uint64_t mixed = mix(hash);
  const std::uint64_t check = mixed & 0xffffffffULL;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = mixed >> (64 - slotBits_);; slot = (slot + 1) & mask) {
    if (slots_[slot] == 0) {
      // The + 1 keeps block 0 with check bits 0 from looking like an empty slot.
      slots_[slot] = (check << 32) | (std::uint64_t{blockNumber} + 1);
      return;
    }
    if ((slots_[slot] >> 32) == check) return;  // a repeat of an indexed block, or as good as
  }
}

std::optional<std::uint64_t> BlockIndex::find(
    std::uint64_t hash, const std::function<bool(std::uint64_t)>& isMatch) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t mixed = mix(hash);
  const std::uint64_t check = mixed & 0xffffffffULL;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = mixed >> (64 - slotBits_); slots_[slot] != 0; slot = (slot + 1) & mask) {
    if ((slots_[slot] >> 32) != check) continue;
    const std::uint64_t position = ((slots_[slot] & 0xffffffffULL) - 1) * stride_;
    if (isMatch(position)) return position;
  }
  return std::nullopt;
}

}  // namespace fzw::publish
