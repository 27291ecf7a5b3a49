#pragma once

#include <cstddef>
#include <cstdint>

namespace fzw {

// Bytes read at any offset: a file on disk, or a buffer in tests and tools.
class RandomAccessBytes {
 public:
  virtual ~RandomAccessBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `count` bytes at `offset`; the caller keeps the range inside size().
  virtual void readAt(std::uint64_t offset, unsigned char* out, std::size_t count) = 0;
};

}  // namespace fzw
