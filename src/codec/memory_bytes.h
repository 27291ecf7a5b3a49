#pragma once

#include <cstring>

#include "codec/random_access_bytes.h"

namespace fzw {

// A buffer the caller keeps alive, read as RandomAccessBytes.
class MemoryBytes : public RandomAccessBytes {
 public:
  MemoryBytes(const void* data, std::size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}

  std::uint64_t size() const override { return size_; }
  void readAt(std::uint64_t offset, unsigned char* out, std::size_t count) override {
    if (count > 0) std::memcpy(out, data_ + offset, count);
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

}  // namespace fzw
