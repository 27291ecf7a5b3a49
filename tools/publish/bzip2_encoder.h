#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "output_file.h"
#include "patcher/sha1_digest.h"

namespace fzw::publish {

// Owns a bzip2 compression stream (block size 900k, the `bzip2 -9` default) and hands every
// compressed byte to the output and, when given, to a digest.
class Bzip2Encoder {
 public:
  Bzip2Encoder(OutputFile& out, Sha1Digest* digest, const std::filesystem::path& target);
  ~Bzip2Encoder();
  Bzip2Encoder(const Bzip2Encoder&) = delete;
  Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

  void feed(const void* data, std::size_t size);
  // Ends the stream; nothing may be fed after it.
  void finish();

  std::uint64_t written() const { return written_; }

 private:
  int step(int action, int expected);

  OutputFile& out_;
  Sha1Digest* digest_;
  std::filesystem::path target_;
  std::vector<char> buffer_;
  bz_stream stream_{};
  std::uint64_t written_ = 0;
};

}  // namespace fzw::publish
