// Holds the fast bzip2 block decoder to libbz2 on hostile blocks: whatever the fast decoder
// takes, libbz2 must decode to the same bytes, with the same verdict on the CRC; what it does
// not take, it must leave before any output.
//
// Input: one mode byte, then
//   mode even: the bits of a block after its magic, as they stand (bits 1 to 3 of the mode
//              byte drop that many bits from the end; the upper four choose the stream's level
//              the block is decoded at, which bounds its size);
//   mode odd:  plain bytes, which the harness compresses into one block and then damages at
//              the offsets and with the values the last four bytes give. With bits 1 to 3
//              of the mode set, the plain bytes only seed at least 256 Ki bytes of block
//              (repeated, with changes here and there), so that the inverse transform is
//              walked in stretches, as it is for large blocks (a slow input: one in sixteen).

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "codec/bzip2_block_decoder.h"
#include "codec/bzip2_block_decoding.h"
#include "unit/codec/bzip2_test_data.h"

namespace {

fzw::BitRange rawBlock(const std::uint8_t* data, std::size_t size, unsigned droppedBits) {
  fzw::BitRange block;
  block.bytes = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  block.bytes.insert(block.bytes.end(), data, data + size);
  block.endBit = block.bytes.size() * 8 - droppedBits;
  return block;
}

fzw::BitRange damagedBlock(const std::string& plain, int level, const std::uint8_t* damage) {
  fzw::BitRange block = fzw::test::singleBlockOf(fzw::test::bzip2Compress(plain, level));
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = (damage[2 * i] * 257u) % block.bytes.size();
    block.bytes[at] = static_cast<unsigned char>(block.bytes[at] ^ damage[2 * i + 1]);
  }
  return block;
}

// More than 256 Ki bytes made from `seed`: the seed repeated (a periodic block, whose links form
// several cycles), with every so many bytes drawn at random instead, or none.
std::string largePlain(const std::string& seed) {
  std::uint32_t hash = 2166136261u;
  for (const char c : seed) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  std::mt19937 generator(hash);
  const std::size_t size = 262144 + 8192 + hash % 65536;
  const std::uint32_t every = hash % 4 == 0 ? 0 : 1 + (hash >> 8) % 1000;
  std::string plain(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const bool drawn = seed.empty() || (every > 0 && i % every == 0);
    plain[i] = drawn ? static_cast<char>(generator() & 0xff) : seed[i % seed.size()];
  }
  return plain;
}

unsigned decodeLevel = 9;

fzw::Bzip2BlockDecoder::Result decodeFast(const fzw::BitRange& block, std::string& output) {
  fzw::Bzip2BlockDecoder decoder;
  return decoder.decode(block, decodeLevel, [&](const char* bytes, std::size_t count) {
    output.append(bytes, count);
    return true;
  });
}

std::pair<fzw::BlockOutcome, std::string> decodeWithLibbz2(const fzw::BitRange& block) {
  std::string output;
  const fzw::BlockOutcome outcome = fzw::decodeBzip2BlockWithLibbz2(
      block, decodeLevel, [&](const char* bytes, std::size_t count) {
        output.append(bytes, count);
        return true;
      });
  return {outcome, output};
}

// The CRC follows the block's 48-bit magic.
void setDeclaredCrc(fzw::BitRange& block, std::uint32_t crc) {
  for (unsigned i = 0; i < 32; ++i) {
    const std::uint64_t bit = block.startBit % 8 + 48 + i;
    const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
    if ((crc >> (31 - i)) & 1u) {
      block.bytes[bit / 8] = static_cast<unsigned char>(block.bytes[bit / 8] | mask);
    } else {
      block.bytes[bit / 8] = static_cast<unsigned char>(block.bytes[bit / 8] & ~mask);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  fzw::BitRange block;
  if (mode & 1) {
    // One block of the smallest size holds somewhat less than 100 kB; none holds nothing.
    if (size < 6 || size > 90000) return 0;
    const std::string plain(reinterpret_cast<const char*>(data + 1), size - 5);
    const bool large = (mode & 0x0e) == 0x0e;
    decodeLevel = large ? 9 : 1;
    block = damagedBlock(large ? largePlain(plain) : plain, static_cast<int>(decodeLevel),
                         data + size - 4);
  } else {
    decodeLevel = 1 + (mode >> 4) % 9;
    block = rawBlock(data + 1, size - 1, (mode >> 1) & 7u);
  }
  std::string fast;
  const fzw::Bzip2BlockDecoder::Result result = decodeFast(block, fast);
  if (result == fzw::Bzip2BlockDecoder::Result::kUnsupported) {
    if (!fast.empty()) __builtin_trap();
    return 0;
  }
  // libbz2 withholds the output of a block that fails its CRC, so a damaged block is held to
  // it with the block's CRC set to that of the fast decoder's output: libbz2 must then decode
  // it to exactly that output, unless the fast decoder still finds it damaged (it ends where a
  // run's count is due), and then libbz2 must refuse it too.
  if (result == fzw::Bzip2BlockDecoder::Result::kDamaged) {
    setDeclaredCrc(block, fzw::test::bzip2Crc(fast));
    std::string again;
    if (decodeFast(block, again) == fzw::Bzip2BlockDecoder::Result::kDamaged) {
      if (again != fast || decodeWithLibbz2(block).first != fzw::BlockOutcome::kInvalid) {
        __builtin_trap();
      }
      return 0;
    }
  }
  const auto [outcome, reference] = decodeWithLibbz2(block);
  if (outcome != fzw::BlockOutcome::kDecoded || fast != reference) __builtin_trap();
  return 0;
}
