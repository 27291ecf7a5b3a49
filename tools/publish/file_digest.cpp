/*
 * Hashes a file chunk by chunk, so memory use stays at one buffer whatever the file's size.
 */
#include "file_digest.h"

#include <vector>

#include "input_file.h"
#include "patcher/sha1_digest.h"

namespace fzw::publish {

std::string sha1OfFile(const std::filesystem::path& path) {
  InputFile in(path);
  Sha1Digest digest;
  std::vector<char> buffer(InputFile::kChunkSize);
  while (std::size_t got = in.read(buffer.data(), buffer.size())) digest.update(buffer.data(), got);
  return digest.hexDigest();
}

}  // namespace fzw::publish
