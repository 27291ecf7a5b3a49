#pragma once

#include <cstddef>
#include <memory>

namespace fzw {

// A fixed-size byte array whose contents start uninitialised, so that a large buffer is only
// paged in as it is written and never filled twice.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t size) : bytes_(new unsigned char[size]), size_(size) {}

  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

  void release() {
    bytes_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace fzw
