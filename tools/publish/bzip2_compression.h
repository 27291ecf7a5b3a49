#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace fzw::publish {

struct CompressionResult {
  std::string sourceDigest;      // SHA-1 of the bytes that were compressed
  std::string compressedDigest;  // SHA-1 of the bzip2 stream written
  std::uint64_t compressedSize = 0;
};

// Writes `source` as one bzip2 stream (block size 900k, the `bzip2 -9` default) to the new file
// `target`, streaming. The same input always gives the same bytes.
CompressionResult compressToBzip2(const std::filesystem::path& source,
                                  const std::filesystem::path& target);

}  // namespace fzw::publish
