/*
 * Turns pushed bzip2 bytes into decompressed ones through one libbz2 state that is opened only
 * when input arrives for it. A stream may span many feed calls, and one call may span many
 * streams. Each step fills the same buffer, which the sink must use before the next step
 * overwrites it.
 */
#include "codec/bzip2_stream_decoder.h"

#include <algorithm>
#include <limits>
#include <string>

#include "codec/bzip2_error.h"

namespace fzw {

namespace {

// Large enough that the sink is called rarely, small enough to stay in the cache.
constexpr std::size_t kOutputPiece = 256 * 1024;

}  // namespace

Bzip2StreamDecoder::Bzip2StreamDecoder(OutputSink sink)
    : sink_(std::move(sink)), output_(kOutputPiece) {}

Bzip2StreamDecoder::~Bzip2StreamDecoder() {
  // Covers a stream left unfinished, also when the sink threw in the middle of it.
  if (inStream_) BZ2_bzDecompressEnd(&stream_);
}

const char* Bzip2StreamDecoder::describe(int code) {
  switch (code) {
    case BZ_DATA_ERROR_MAGIC:
      return "not a bzip2 stream";
    case BZ_DATA_ERROR:
      return "corrupt bzip2 data";
    case BZ_MEM_ERROR:
      return "not enough memory for the bzip2 decoder";
    default:
      return "bzip2 decoder failure";
  }
}

void Bzip2StreamDecoder::startStream() {
  // Zeroed allocator fields make libbz2 use its default malloc and free, and clear what the
  // previous stream left.
  stream_ = bz_stream{};
  const int code = BZ2_bzDecompressInit(&stream_, 0, 0);
  if (code != BZ_OK) throw Bzip2Error(describe(code));
  inStream_ = true;
}

void Bzip2StreamDecoder::endStream() {
  BZ2_bzDecompressEnd(&stream_);
  inStream_ = false;
  ++streamsDecoded_;
}

int Bzip2StreamDecoder::decompressStep() {
  stream_.next_out = output_.data();
  stream_.avail_out = static_cast<unsigned>(output_.size());
  const int code = BZ2_bzDecompress(&stream_);
  if (code != BZ_OK && code != BZ_STREAM_END) {
    endStream();
    throw Bzip2Error(describe(code));
  }
  const std::size_t produced = output_.size() - stream_.avail_out;
  if (produced > 0) sink_(output_.data(), produced);
  return code;
}

void Bzip2StreamDecoder::feed(const char* data, std::size_t size) {
  while (size > 0) {
    if (!inStream_) startStream();
    // libbz2 counts in unsigned int; larger inputs go in slices.
    const unsigned slice =
        static_cast<unsigned>(std::min<std::size_t>(size, std::numeric_limits<unsigned>::max()));
    stream_.next_in = const_cast<char*>(data);
    stream_.avail_in = slice;
    int code;
    // A full output buffer may mean more output is waiting inside the decoder.
    do {
      code = decompressStep();
    } while (code == BZ_OK && (stream_.avail_in > 0 || stream_.avail_out == 0));
    // At a stream's end avail_in counts the bytes after it: with 300 of 1000 left, 700 were
    // consumed, and the next round starts a new stream at the rest.
    const std::size_t consumed = slice - stream_.avail_in;
    data += consumed;
    size -= consumed;
    if (code == BZ_STREAM_END) endStream();
  }
}

}  // namespace fzw
