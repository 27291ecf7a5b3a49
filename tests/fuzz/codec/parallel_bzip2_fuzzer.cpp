// Feeds the block-parallel bzip2 decoder with hostile input in pieces of varying size. Every
// input must end in output or a Bzip2Error; ours must accept exactly what the plain in-order
// decoder (libbz2) accepts, and give exactly its output. (Only a block longer than its level
// allows, or a piece over 4 MiB, which no input of a fuzzer's size holds, is refused by ours
// alone.)
//
// Input: one byte choosing the piece size, one mode byte, then
//   mode even: the bzip2 input as it stands;
//   mode odd:  plain bytes, which the harness compresses (block size 1, so that several blocks
//              come quickly) and then damages at the offsets and with the values the last
//              four bytes give, so that the fuzzer reaches the block splitting. With bit 1 of
//              the mode set, it compresses with block size 9 and its header then names the
//              level bits 2 to 5 choose, so that blocks may be larger than their level allows.

#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/bzip2_error.h"
#include "codec/bzip2_stream_decoder.h"
#include "codec/parallel_bzip2_decoder.h"

namespace {

std::string compress(const std::string& plain, int level) {
  unsigned int length = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  std::string out(length, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                               static_cast<unsigned int>(plain.size()), level, 0, 0) != BZ_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

std::string damaged(std::string bytes, const std::uint8_t* damage) {
  if (bytes.empty()) return bytes;
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = (damage[2 * i] * 257u) % bytes.size();
    bytes[at] = static_cast<char>(bytes[at] ^ damage[2 * i + 1]);
  }
  return bytes;
}

struct Result {
  bool accepted = false;
  std::string output;
};

template <typename Decoder>
Result decode(const std::string& input, std::size_t piece) {
  Result result;
  try {
    Decoder decoder([&](const char* data, std::size_t size) { result.output.append(data, size); });
    for (std::size_t offset = 0; offset < input.size(); offset += piece) {
      decoder.feed(input.data() + offset, std::min(piece, input.size() - offset));
    }
    result.accepted = decoder.atStreamEnd();
  } catch (const fzw::Bzip2Error&) {
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + (static_cast<std::size_t>(data[0]) * data[0]) % 70000;
  const bool compressHere = data[1] & 1;
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  if (compressHere) {
    if (input.size() < 4) return 0;
    const std::uint8_t* damage =
        reinterpret_cast<const std::uint8_t*>(input.data() + input.size() - 4);
    const std::string plain = input.substr(0, input.size() - 4);
    const bool relabelled = data[1] & 2;
    std::string compressed = compress(plain, relabelled ? 9 : 1);
    if (relabelled && compressed.size() > 3)
      compressed[3] = static_cast<char>('1' + (data[1] >> 2) % 9);
    input = damaged(compressed, damage);
  }
  const Result ours = decode<fzw::ParallelBzip2Decoder>(input, piece);
  const Result plain = decode<fzw::Bzip2StreamDecoder>(input, piece);
  if (ours.accepted != plain.accepted) __builtin_trap();
  if (ours.accepted && ours.output != plain.output) __builtin_trap();
  return 0;
}
