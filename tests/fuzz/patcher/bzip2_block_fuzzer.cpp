// Holds the fast bzip2 block decoder to libbz2 on hostile blocks: whatever the fast decoder
// takes, libbz2 must decode to the same bytes, with the same verdict on the CRC; what it does
// not take, it must leave before any output.
//
// Input: one mode byte, then
//   mode even: the bits of a block after its magic, as they stand (the low three bits of the
//              mode byte drop that many bits from the end);
//   mode odd:  plain bytes, which the harness compresses into one block and then damages at
//              the offsets and with the values the last four bytes give.

#include <cstddef>
#include <cstdint>
#include <string>

#include "patcher/bzip2_block_decoder.h"
#include "patcher/bzip2_block_decoding.h"
#include "unit/patcher/bzip2_test_data.h"

namespace {

fzw::BitRange rawBlock(const std::uint8_t* data, std::size_t size, unsigned droppedBits) {
  fzw::BitRange block;
  block.bytes = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  block.bytes.insert(block.bytes.end(), data, data + size);
  block.endBit = block.bytes.size() * 8 - droppedBits;
  return block;
}

fzw::BitRange damagedBlock(const std::string& plain, const std::uint8_t* damage) {
  fzw::BitRange block = fzw::test::singleBlockOf(fzw::test::bzip2Compress(plain, 1));
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = (damage[2 * i] * 257u) % block.bytes.size();
    block.bytes[at] = static_cast<unsigned char>(block.bytes[at] ^ damage[2 * i + 1]);
  }
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  fzw::BitRange block;
  if (mode & 1) {
    // One block of the smallest size holds somewhat less than 100 kB.
    if (size < 5 || size > 90000) return 0;
    const std::string plain(reinterpret_cast<const char*>(data + 1), size - 5);
    block = damagedBlock(plain, data + size - 4);
  } else {
    block = rawBlock(data + 1, size - 1, (mode >> 1) & 7u);
  }
  std::string fast;
  fzw::Bzip2BlockDecoder decoder;
  const fzw::Bzip2BlockDecoder::Result result =
      decoder.decode(block, [&](const char* bytes, std::size_t count) {
        fast.append(bytes, count);
        return true;
      });
  if (result == fzw::Bzip2BlockDecoder::Result::kUnsupported) {
    if (!fast.empty()) __builtin_trap();
    return 0;
  }
  std::string reference;
  const fzw::BlockOutcome outcome =
      fzw::decodeBzip2BlockWithLibbz2(block, [&](const char* bytes, std::size_t count) {
        reference.append(bytes, count);
        return true;
      });
  const bool bothDecoded = result == fzw::Bzip2BlockDecoder::Result::kDecoded &&
                           outcome == fzw::BlockOutcome::kDecoded;
  const bool bothMismatched = result == fzw::Bzip2BlockDecoder::Result::kCrcMismatch &&
                              outcome == fzw::BlockOutcome::kInvalid;
  if (!(bothDecoded || bothMismatched) || fast != reference) __builtin_trap();
  return 0;
}
