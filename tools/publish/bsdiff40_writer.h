#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace fzw::publish {

// Writes a BSDIFF40 patch as it is worked out, in bounded memory: the control, difference and
// extra blocks each go through their own bzip2 compressor into a file beside the patch, and
// `finish` writes the header and the three blocks one after the other into the patch.
//
// The format: "BSDIFF40", then the compressed lengths of the control and difference blocks and
// the length of the new file, each 8 bytes, little-endian magnitude with the sign in the top bit;
// then the blocks. Each control entry is three such integers: how many bytes to make by adding
// difference bytes to old bytes, how many to copy from the extra block, and how far to move in
// the old file afterwards.
class Bsdiff40Writer {
 public:
  Bsdiff40Writer(std::filesystem::path patch, std::uint64_t newSize);
  ~Bsdiff40Writer();
  Bsdiff40Writer(const Bsdiff40Writer&) = delete;
  Bsdiff40Writer& operator=(const Bsdiff40Writer&) = delete;

  void control(std::int64_t addLength, std::int64_t extraLength, std::int64_t oldSeek);
  void difference(const void* data, std::size_t size);
  void extra(const void* data, std::size_t size);
  void finish();

  // The format's integer encoding of `value` into 8 bytes.
  static void encode(std::int64_t value, unsigned char* bytes);

 private:
  class Block;

  std::filesystem::path patch_;
  std::uint64_t newSize_;
  std::unique_ptr<Block> control_;
  std::unique_ptr<Block> difference_;
  std::unique_ptr<Block> extra_;
};

}  // namespace fzw::publish
