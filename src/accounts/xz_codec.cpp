/*
 * Turns text into an xz stream and back through liblzma, working in memory with 16 KiB output
 * chunks. Decompression runs a fresh decoder for each stream in the data and uses the number of
 * bytes it consumed to find the next one. How a stream ended decides whether its text is kept,
 * whether the loop goes on, and whether the caller sees an error.
 */
#include "accounts/xz_codec.h"

#include <lzma.h>

#include <cstdint>

#include "accounts/lzma_error.h"

namespace fzw {

namespace {

// Enough for the dictionaries of every preset; a larger one in a header is forged.
constexpr std::uint64_t kDecoderMemoryLimit = std::uint64_t{128} << 20;

// Owns a liblzma stream for one coder run.
class LzmaStream {
 public:
  LzmaStream() = default;
  ~LzmaStream() { lzma_end(&stream_); }
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  lzma_stream* get() { return &stream_; }

 private:
  // liblzma requires this initial value before a coder is set up; it also lets lzma_end run
  // harmlessly when the setup failed.
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

enum class StreamEnd { Complete, Truncated, Damaged };

struct DecodedStream {
  StreamEnd end = StreamEnd::Damaged;
  std::string text;
  std::size_t consumed = 0;
  lzma_ret code = LZMA_OK;
};

// Decodes the stream at the start of `input`, giving at most `room` bytes.
DecodedStream decodeOneStream(const std::uint8_t* input, std::size_t size, std::size_t room) {
  DecodedStream result;
  LzmaStream holder;
  lzma_stream* stream = holder.get();
  // With no flags set the decoder stops after one stream, which is why decompress_lzma loops over
  // the input itself.
  result.code = lzma_auto_decoder(stream, kDecoderMemoryLimit, 0);
  if (result.code != LZMA_OK) return result;
  stream->next_in = input;
  stream->avail_in = size;
  std::uint8_t chunk[16384];
  for (;;) {
    stream->next_out = chunk;
    stream->avail_out = sizeof chunk;
    result.code = lzma_code(stream, LZMA_FINISH);
    const std::size_t produced = sizeof chunk - stream->avail_out;
    // The text never exceeds `room`, so the subtraction cannot wrap. With the full 16 MiB of room,
    // 1024 full chunks fit exactly and one more byte is refused.
    if (produced > room - result.text.size()) {
      result.code = LZMA_MEMLIMIT_ERROR;
      result.end = StreamEnd::Damaged;
      return result;
    }
    result.text.append(reinterpret_cast<const char*>(chunk), produced);
    result.consumed = static_cast<std::size_t>(stream->total_in);
    // When the input has run out, liblzma reports LZMA_BUF_ERROR once repeated calls make no
    // progress, so this loop also ends for cut-short or empty input.
    if (result.code == LZMA_OK) continue;
    if (result.code == LZMA_STREAM_END) {
      result.end = StreamEnd::Complete;
    } else if (result.code == LZMA_BUF_ERROR && stream->avail_in == 0) {
      result.end = StreamEnd::Truncated;  // the input ran out before the end marker
    } else {
      result.end = StreamEnd::Damaged;
    }
    return result;
  }
}

std::string describe(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "the data needs more memory or room than allowed";
    case LZMA_FORMAT_ERROR:
      return "not an xz or lzma stream";
    case LZMA_OPTIONS_ERROR:
      return "unsupported compression options";
    case LZMA_DATA_ERROR:
      return "compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "compressed data is truncated";
    default:
      return "liblzma error " + std::to_string(static_cast<int>(code));
  }
}

}  // namespace

std::string decompress_lzma(const std::string& data) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::string output;
  std::size_t offset = 0;
  bool firstStream = true;
  do {
    DecodedStream decoded =
        decodeOneStream(bytes + offset, data.size() - offset, kMaxDecompressedSize - output.size());
    if (decoded.end == StreamEnd::Damaged) {
      if (firstStream)
        throw LzmaError("cannot decompress: " + describe(decoded.code), decoded.code);
      // Text decoded from the damaged stream itself is dropped; only complete earlier streams
      // count.
      return output;
    }
    output += decoded.text;
    // Without the check for zero consumed bytes, `offset` could stand still and the loop would not
    // end.
    if (decoded.end == StreamEnd::Truncated || decoded.consumed == 0) return output;
    offset += decoded.consumed;
    firstStream = false;
  } while (offset < data.size());
  return output;
}

std::string compress_xz(const std::string& data) {
  LzmaStream holder;
  lzma_stream* stream = holder.get();
  lzma_ret code = lzma_easy_encoder(stream, 0 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC64);
  if (code != LZMA_OK) throw LzmaError("cannot start the compressor: " + describe(code), code);
  stream->next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream->avail_in = data.size();
  std::string output;
  std::uint8_t chunk[16384];
  do {
    stream->next_out = chunk;
    stream->avail_out = sizeof chunk;
    // All input is handed over at once, so every call uses LZMA_FINISH. A 20000-byte result takes
    // two turns, of 16384 and 3616 bytes.
    code = lzma_code(stream, LZMA_FINISH);
    if (code != LZMA_OK && code != LZMA_STREAM_END) {
      throw LzmaError("cannot compress: " + describe(code), code);
    }
    output.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream->avail_out);
  } while (code != LZMA_STREAM_END);
  return output;
}

}  // namespace fzw
