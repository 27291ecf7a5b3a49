/*
 * Drives libbz2's streaming interface with one fixed output buffer. feed and finish both go
 * through step, which passes on whatever a single library call produced, so memory use does not
 * grow with the input.
 */
#include "bzip2_encoder.h"

#include <algorithm>
#include <limits>

#include "input_file.h"
#include "publish_error.h"

namespace fzw::publish {

namespace {

constexpr int kBlockSize100k = 9;
// Zero lets libbz2 use its own default work factor.
constexpr int kDefaultWorkFactor = 0;

}  // namespace

Bzip2Encoder::Bzip2Encoder(OutputFile& out, Sha1Digest* digest, const std::filesystem::path& target)
    : out_(out), digest_(digest), target_(target), buffer_(InputFile::kChunkSize) {
  if (BZ2_bzCompressInit(&stream_, kBlockSize100k, 0, kDefaultWorkFactor) != BZ_OK) {
    throw PublishError("cannot start bzip2 compression for " + target.string());
  }
}

Bzip2Encoder::~Bzip2Encoder() {
  BZ2_bzCompressEnd(&stream_);
}

void Bzip2Encoder::feed(const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // libbz2 counts input in unsigned int.
    const std::size_t slice = std::min<std::size_t>(size, std::numeric_limits<unsigned>::max());
    stream_.next_in = const_cast<char*>(next);
    stream_.avail_in = static_cast<unsigned int>(slice);
    while (stream_.avail_in > 0) step(BZ_RUN, BZ_RUN_OK);
    next += slice;
    size -= slice;
  }
}

void Bzip2Encoder::finish() {
  // BZ_FINISH_OK means that output is still pending, so step is repeated with an emptied buffer
  // until the library reports the end of the stream.
  while (step(BZ_FINISH, BZ_FINISH_OK) != BZ_STREAM_END) {
  }
}

// Makes one library call with the whole buffer free, then writes, hashes and counts what it
// filled. A call may produce nothing, which is normal while input is being collected into a block.
int Bzip2Encoder::step(int action, int expected) {
  stream_.next_out = buffer_.data();
  stream_.avail_out = static_cast<unsigned int>(buffer_.size());
  int result = BZ2_bzCompress(&stream_, action);
  if (result != expected && result != BZ_STREAM_END) {
    throw PublishError("bzip2 compression failed for " + target_.string());
  }
  std::size_t produced = buffer_.size() - stream_.avail_out;
  out_.write(buffer_.data(), produced);
  if (digest_) digest_->update(buffer_.data(), produced);
  written_ += produced;
  return result;
}

}  // namespace fzw::publish
