#pragma once

#include <filesystem>

#include "codec/random_access_bytes.h"
#include "platform/input_file.h"

namespace fzw {

// A file read at any offset, with its size taken once when it is opened.
class FileBytes : public RandomAccessBytes {
 public:
  explicit FileBytes(const std::filesystem::path& path) : file_(path), size_(file_.size()) {}

  std::uint64_t size() const override { return size_; }
  void readAt(std::uint64_t offset, unsigned char* out, std::size_t count) override {
    file_.readAt(offset, out, count);
  }

 private:
  platform::InputFile file_;
  std::uint64_t size_;
};

}  // namespace fzw
