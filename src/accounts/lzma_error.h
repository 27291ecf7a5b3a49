#pragma once

#include <stdexcept>
#include <string>

namespace fzw {

// A failure of the xz/lzma compressor or decompressor, with liblzma's return code.
class LzmaError : public std::runtime_error {
 public:
  LzmaError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace fzw
