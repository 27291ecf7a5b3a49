#pragma once

#include <bzlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

namespace fzw::test {

// bzip2-compresses `data` in memory with libbz2, as the bzip2 tool would.
inline std::string bzip2Compress(const std::string& data, int blockSize100k = 9) {
  unsigned int length = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string compressed(length, '\0');
  const int code =
      BZ2_bzBuffToBuffCompress(compressed.data(), &length, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), blockSize100k, 0, 0);
  if (code != BZ_OK) throw std::runtime_error("bzip2 compression failed");
  compressed.resize(length);
  return compressed;
}

// Bytes that compress somewhat: random runs mixed with repeated phrases.
inline std::string mixedBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    if (generator() % 3 == 0) {
      bytes += "Gloamburg lamplighters keep the fizz lamps burning. ";
    } else {
      for (int i = 0; i < 64; ++i) bytes += static_cast<char>(generator() & 0xff);
    }
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace fzw::test
