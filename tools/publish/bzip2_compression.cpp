#include "bzip2_compression.h"

#include <bzlib.h>

#include <vector>

#include "input_file.h"
#include "output_file.h"
#include "patcher/sha1_digest.h"
#include "publish_error.h"

namespace fzw::publish {

namespace {

constexpr int kBlockSize100k = 9;
constexpr int kDefaultWorkFactor = 0;

// Owns a bzip2 compression stream and hands every compressed byte to the output and its digest.
class Bzip2Encoder {
 public:
  Bzip2Encoder(OutputFile& out, Sha1Digest& digest, const std::filesystem::path& target)
      : out_(out), digest_(digest), target_(target), buffer_(InputFile::kChunkSize) {
    if (BZ2_bzCompressInit(&stream_, kBlockSize100k, 0, kDefaultWorkFactor) != BZ_OK) {
      throw PublishError("cannot start bzip2 compression for " + target.string());
    }
  }
  ~Bzip2Encoder() { BZ2_bzCompressEnd(&stream_); }
  Bzip2Encoder(const Bzip2Encoder&) = delete;
  Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

  void feed(char* data, std::size_t size) {
    stream_.next_in = data;
    stream_.avail_in = static_cast<unsigned int>(size);
    while (stream_.avail_in > 0) step(BZ_RUN, BZ_RUN_OK);
  }

  void finish() {
    while (step(BZ_FINISH, BZ_FINISH_OK) != BZ_STREAM_END) {
    }
  }

  std::uint64_t written() const { return written_; }

 private:
  int step(int action, int expected) {
    stream_.next_out = buffer_.data();
    stream_.avail_out = static_cast<unsigned int>(buffer_.size());
    int result = BZ2_bzCompress(&stream_, action);
    if (result != expected && result != BZ_STREAM_END) {
      throw PublishError("bzip2 compression failed for " + target_.string());
    }
    std::size_t produced = buffer_.size() - stream_.avail_out;
    out_.write(buffer_.data(), produced);
    digest_.update(buffer_.data(), produced);
    written_ += produced;
    return result;
  }

  OutputFile& out_;
  Sha1Digest& digest_;
  std::filesystem::path target_;
  std::vector<char> buffer_;
  bz_stream stream_{};
  std::uint64_t written_ = 0;
};

}  // namespace

CompressionResult compressToBzip2(const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
  InputFile in(source);
  OutputFile out(target);
  Sha1Digest sourceDigest;
  Sha1Digest compressedDigest;
  Bzip2Encoder encoder(out, compressedDigest, target);
  std::vector<char> chunk(InputFile::kChunkSize);
  while (std::size_t got = in.read(chunk.data(), chunk.size())) {
    sourceDigest.update(chunk.data(), got);
    encoder.feed(chunk.data(), got);
  }
  encoder.finish();
  out.close();
  return {sourceDigest.hexDigest(), compressedDigest.hexDigest(), encoder.written()};
}

}  // namespace fzw::publish
