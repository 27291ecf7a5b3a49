#include "codec/bzip2_block_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/bzip2_block_decoding.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

using Result = Bzip2BlockDecoder::Result;
using test::bzip2Compress;
using test::mixedBytes;
using test::singleBlockOf;

struct Decoded {
  Result result;
  std::string output;
};

Decoded decodeFast(const BitRange& block) {
  Decoded decoded{Result::kUnsupported, {}};
  Bzip2BlockDecoder decoder;
  decoded.result = decoder.decode(block, 9, [&](const char* data, std::size_t size) {
    decoded.output.append(data, size);
    return true;
  });
  return decoded;
}

struct Reference {
  BlockOutcome outcome;
  std::string output;
};

Reference decodeWithLibbz2(const BitRange& block) {
  Reference reference{BlockOutcome::kInvalid, {}};
  reference.outcome = decodeBzip2BlockWithLibbz2(block, 9, [&](const char* data, std::size_t size) {
    reference.output.append(data, size);
    return true;
  });
  return reference;
}

BitRange flipBit(BitRange block, std::uint64_t offset) {
  const std::uint64_t bit = block.startBit % 8 + offset;
  block.bytes[bit / 8] = static_cast<unsigned char>(block.bytes[bit / 8] ^ (0x80u >> (bit % 8)));
  return block;
}

std::string everyByteValue() {
  std::string bytes;
  for (int round = 0; round < 40; ++round) {
    for (int value = 0; value < 256; ++value)
      bytes += static_cast<char>((value * 7 + round) & 0xff);
  }
  return bytes;
}

// Runs of every length around the first run-length stage's limits (4 equal bytes, then a
// count of up to 251 more) and long runs the entropy stage codes as RUNA/RUNB digits.
std::string runsOfEveryLength() {
  std::string bytes;
  for (std::size_t length = 1; length < 600; length += 1 + length / 16) {
    bytes += std::string(length, static_cast<char>('a' + length % 26));
    bytes += static_cast<char>(length & 0xff);
  }
  return bytes;
}

TEST(Bzip2BlockDecoderTest, GivesTheOriginalBytesAndAgreesWithLibbz2) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"one byte", "x"},
      {"text with repeats", std::string(2000, ' ') + "Gloamburg lamplighters" +
                                std::string(3, '!') + std::string(4, '?') + std::string(5, '.')},
      {"every byte value", everyByteValue()},
      {"runs of every length", runsOfEveryLength()},
      {"mixed, a block of the smallest size", mixedBytes(99000, 4)},
      {"mixed, a block of the largest size", mixedBytes(890000, 5)},
      // 40 MB from one block: the output leaves in many pieces.
      {"one byte repeated", std::string(40u << 20, 'z')},
      {"planted false magic", test::bytesWithPlantedMagic(90000)},
  };
  for (const auto& [what, original] : cases) {
    SCOPED_TRACE(what);
    const int blockSize = original.size() < 100000 ? 1 : 9;
    const BitRange block = singleBlockOf(bzip2Compress(original, blockSize));
    const Decoded fast = decodeFast(block);
    EXPECT_EQ(fast.result, Result::kDecoded);
    EXPECT_EQ(fast.output.size(), original.size());
    EXPECT_TRUE(fast.output == original);
    const Reference reference = decodeWithLibbz2(block);
    EXPECT_EQ(reference.outcome, BlockOutcome::kDecoded);
    EXPECT_TRUE(reference.output == fast.output);
  }
}

TEST(Bzip2BlockDecoderTest, AWrongCrcGivesLibbz2sOutputAndAMismatch) {
  const std::string original = mixedBytes(50000, 6);
  // The declared CRC follows the 48-bit magic.
  const BitRange block = flipBit(singleBlockOf(bzip2Compress(original, 1)), 48 + 7);
  const Decoded fast = decodeFast(block);
  EXPECT_EQ(fast.result, Result::kDamaged);
  EXPECT_TRUE(fast.output == original);
  EXPECT_EQ(decodeWithLibbz2(block).outcome, BlockOutcome::kInvalid);
  EXPECT_EQ(decodeBzip2Block(block, 9, [](const char*, std::size_t) { return true; }),
            BlockOutcome::kInvalid);
}

// What the fast decoder does not take, it leaves untouched to libbz2: no output at all, and
// the combined decoding then gives libbz2's outcome.
TEST(Bzip2BlockDecoderTest, LeavesWhatItDoesNotTakeToLibbz2BeforeAnyOutput) {
  const BitRange whole = singleBlockOf(bzip2Compress(mixedBytes(60000, 7), 1));
  BitRange shorter = whole;
  shorter.endBit -= 1;
  BitRange longer = whole;
  longer.endBit += 1;
  longer.bytes.push_back(0);
  BitRange cut = whole;
  cut.endBit = whole.startBit + whole.bitCount() / 2;
  BitRange headerOnly = whole;
  headerOnly.endBit = whole.startBit + 80;
  const std::vector<std::pair<const char*, BitRange>> cases = {
      {"one bit short", shorter},
      {"one bit over", longer},
      {"cut in half", cut},
      {"only magic and CRC", headerOnly},
      // After magic and CRC comes the randomised flag, a form libbz2 still reads.
      {"randomised", flipBit(whole, 80)},
      // The first bit of the symbol map's ranges: the tables that follow no longer fit.
      {"damaged symbol map", flipBit(whole, 105)},
  };
  for (const auto& [what, block] : cases) {
    SCOPED_TRACE(what);
    const Decoded fast = decodeFast(block);
    EXPECT_EQ(fast.result, Result::kUnsupported);
    EXPECT_TRUE(fast.output.empty());
    std::string combined;
    const BlockOutcome outcome =
        decodeBzip2Block(block, 9, [&](const char* data, std::size_t size) {
          combined.append(data, size);
          return true;
        });
    const Reference reference = decodeWithLibbz2(block);
    EXPECT_EQ(outcome, reference.outcome);
    EXPECT_TRUE(combined == reference.output);
  }
}

TEST(Bzip2BlockDecoderTest, StopsWhenTheConsumerRefuses) {
  const BitRange block = singleBlockOf(bzip2Compress(std::string(5u << 20, 'q'), 9));
  std::size_t pieces = 0;
  Bzip2BlockDecoder decoder;
  const Result result = decoder.decode(block, 9, [&](const char*, std::size_t) {
    ++pieces;
    return pieces < 3;
  });
  EXPECT_EQ(result, Result::kStopped);
  EXPECT_EQ(pieces, 3u);
}

// libbz2 bounds a block by its stream's level (level 1: 100,000 bytes); so does the fast
// decoder, which leaves a larger block to libbz2 to refuse.
TEST(Bzip2BlockDecoderTest, ALevelBoundsTheBlock) {
  const BitRange block = singleBlockOf(bzip2Compress(mixedBytes(500000, 13), 9));
  const auto discard = [](const char*, std::size_t) { return true; };
  Bzip2BlockDecoder decoder;
  bool output = false;
  EXPECT_EQ(decoder.decode(block, 1,
                           [&](const char*, std::size_t) {
                             output = true;
                             return true;
                           }),
            Result::kUnsupported);
  EXPECT_FALSE(output);
  EXPECT_EQ(decodeBzip2Block(block, 1, discard), BlockOutcome::kInvalid);
  EXPECT_EQ(decodeBzip2BlockWithLibbz2(block, 1, discard), BlockOutcome::kInvalid);
  EXPECT_EQ(decodeBzip2Block(block, 5, discard), BlockOutcome::kDecoded);
  EXPECT_EQ(decoder.decode(block, 5, discard), Result::kDecoded);
}

}  // namespace
}  // namespace fzw
