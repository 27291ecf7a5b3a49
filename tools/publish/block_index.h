#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "file_window.h"

namespace fzw::publish {

// An index of fixed-size blocks of a file by a rolling hash, within a fixed budget of entries:
// blocks start every `stride()` bytes, the stride growing with the file so that the index never
// holds more than the budget (a file of 4 GiB with 16M entries is sampled every 256 bytes). A
// stretch of another file that equals a stretch of this one at least stride + block size long
// contains an indexed block, so it is found. Where blocks repeat, the first one is kept.
class BlockIndex {
 public:
  static constexpr std::size_t kBlockSize = 32;
  static constexpr std::size_t kDefaultMaxEntries = std::size_t{16} << 20;  // 128 MiB of slots

  BlockIndex(FileWindow& file, std::size_t maxEntries = kDefaultMaxEntries);

  std::uint64_t stride() const { return stride_; }

  // The hash of the kBlockSize bytes at `data`, and the hash of the block one byte further on,
  // given the byte that leaves it and the byte that enters it.
  static std::uint64_t hashOf(const unsigned char* data);
  static std::uint64_t roll(std::uint64_t hash, unsigned char leaving, unsigned char entering);

  // The position of an indexed block with this hash that `isMatch` accepts (it is asked about
  // each candidate in turn), or nothing.
  std::optional<std::uint64_t> find(std::uint64_t hash,
                                    const std::function<bool(std::uint64_t)>& isMatch) const;

 private:
  static std::uint64_t mix(std::uint64_t hash);
  void insert(std::uint64_t hash, std::uint32_t blockNumber);

  std::uint64_t stride_ = kBlockSize;
  unsigned slotBits_ = 0;
  // Open addressing: the mixed hash's top bits pick the slot; a slot holds 32 check bits of the
  // mixed hash and the block number + 1 (0: empty).
  std::vector<std::uint64_t> slots_;
};

}  // namespace fzw::publish
