/*
 * Streams a file through the bzip2 encoder in chunks and hashes both sides in the same pass, so
 * neither digest needs a second read.
 */
#include "bzip2_compression.h"

#include <vector>

#include "bzip2_encoder.h"
#include "input_file.h"
#include "output_file.h"
#include "patcher/sha1_digest.h"
#include "publish_error.h"

namespace fzw::publish {

CompressionResult compressToBzip2(const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
  InputFile in(source);
  OutputFile out(target);
  Sha1Digest sourceDigest;
  Sha1Digest compressedDigest;
  Bzip2Encoder encoder(out, &compressedDigest, target);
  std::vector<char> chunk(InputFile::kChunkSize);
  while (std::size_t got = in.read(chunk.data(), chunk.size())) {
    sourceDigest.update(chunk.data(), got);
    encoder.feed(chunk.data(), got);
  }
  encoder.finish();
  // Closing before returning turns a failed last write into an exception, so a result is only
  // given for a completed file.
  out.close();
  return {sourceDigest.hexDigest(), compressedDigest.hexDigest(), encoder.written()};
}

}  // namespace fzw::publish
