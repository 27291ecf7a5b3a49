// Feeds the `.users` reader with hostile bytes: every input must give a usable record, and the
// record must survive our own writing and reading unchanged.
//
// Input: one mode byte, then
//   mode % 3 == 0: the file's bytes as they stand (seeded with real files);
//   mode % 3 == 1: JSON text the harness wraps in an xz stream, so the fuzzer reaches the
//                  decoder; the stream stores the text in LZMA2 chunks without compressing it,
//                  which keeps each run cheap;
//   mode % 3 == 2: as 1, with the stream cut at (mode * 7) % length bytes.

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "accounts/lzma_error.h"
#include "accounts/saved_logins_decoder.h"
#include "accounts/saved_logins_encoder.h"
#include "accounts/xz_codec.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// One xz stream (CRC-64) holding `text` in one block of uncompressed LZMA2 chunks.
std::string storedXzStream(const std::string& text) {
  lzma_block block{};
  block.version = 0;
  block.check = LZMA_CHECK_CRC64;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  block.filters = filters;
  std::string out(LZMA_STREAM_HEADER_SIZE * 2 + lzma_block_buffer_bound(text.size()) + 64, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  lzma_stream_flags flags{};
  flags.version = 0;
  flags.check = LZMA_CHECK_CRC64;
  if (lzma_stream_header_encode(&flags, bytes) != LZMA_OK) __builtin_trap();
  std::size_t pos = LZMA_STREAM_HEADER_SIZE;
  if (lzma_block_uncomp_encode(&block, reinterpret_cast<const std::uint8_t*>(text.data()),
                               text.size(), bytes, &pos, out.size()) != LZMA_OK) {
    __builtin_trap();
  }
  lzma_index* index = lzma_index_init(nullptr);
  if (!index ||
      lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block),
                        block.uncompressed_size) != LZMA_OK ||
      lzma_index_buffer_encode(index, bytes, &pos, out.size()) != LZMA_OK) {
    __builtin_trap();
  }
  flags.backward_size = lzma_index_size(index);
  lzma_index_end(index, nullptr);
  if (lzma_stream_footer_encode(&flags, bytes + pos) != LZMA_OK) __builtin_trap();
  out.resize(pos + LZMA_STREAM_HEADER_SIZE);
  return out;
}

std::string fileBytes(std::uint8_t mode, const std::string& rest) {
  if (mode % 3 == 0) return rest;
  std::string stream = storedXzStream(rest);
  if (mode % 3 == 2) stream.resize((mode * 7u) % stream.size());
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string bytes = fileBytes(data[0], rest);

  std::string text;
  try {
    text = fzw::decompress_lzma(bytes);
  } catch (const fzw::LzmaError&) {
    return 0;  // an unreadable container is an empty record
  }
  if (text.size() > fzw::kMaxDecompressedSize) __builtin_trap();
  if (data[0] % 3 == 1 && text != rest) __builtin_trap();

  NullBuffer discard;
  std::ostream notes(&discard);
  const fzw::SavedLogins record = fzw::SavedLoginsDecoder::decode(text, notes);
  const std::string written = fzw::SavedLoginsEncoder::encode(record);
  if (fzw::SavedLoginsDecoder::decode(written, notes) != record) __builtin_trap();
  return 0;
}
